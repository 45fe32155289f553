#!/usr/bin/env python3
"""A Codex-like writer that refreshes the tokens of whatever account auth.json
holds, as fast as it can (read, new refresh token, temporary file, rename, as
Codex writes it), while the app switches between two ChatGPT accounts.
Prints how many refresh tokens were lost (written and then neither kept
anywhere nor refreshed again), among them those that were live when a switch
began, and how many refreshes used a token that had already been spent.

    python3 tools/rotating_writer.py --harness build/release/trellick-harness [--switches 100]
        [--in-place] [--dir DIR]

--in-place saves as Codex does when it rewrites the file itself (opened with
O_TRUNC, then written); --dir puts the Codex home inside DIR (a FUSE mount,
say).
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.request

AUTH_CLAIM = "https://api.openai.com/auth"


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def auth_text(user, account, refresh_token):
    claims = {"email": f"{user}@example.com",
              AUTH_CLAIM: {"chatgpt_account_id": account, "chatgpt_user_id": user,
                           "chatgpt_plan_type": "plus"}}
    id_token = b64(b'{"alg":"none"}') + "." + b64(json.dumps(claims).encode()) + ".sig"
    auth = {"auth_mode": "chatgpt", "OPENAI_API_KEY": None, "last_refresh": "2025-01-01T00:00:00+00:00",
            "tokens": {"id_token": id_token, "access_token": "at", "refresh_token": refresh_token,
                       "account_id": account}}
    return json.dumps(auth, indent=2, sort_keys=True) + "\n"


def write_like_codex(path, text, in_place=False):
    if in_place:
        with open(path, "w") as f:
            f.write(text)
        return
    temp = os.path.join(os.path.dirname(path), f".auth-{os.getpid()}")
    with open(temp, "w") as f:
        f.write(text)
    os.rename(temp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--switches", type=int, default=100)
    parser.add_argument("--in-place", action="store_true")
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="trellick-rotate-", dir=args.dir)
    live = os.path.join(home, "auth.json")
    proc = subprocess.Popen([args.harness, "--codex-home", home], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline().strip()
    port = int(line.rsplit(":", 1)[1])

    def switch(key):
        request = urllib.request.Request(f"http://127.0.0.1:{port}/invoke/switch_account",
                                         data=json.dumps({"accountKey": key}).encode(),
                                         method="POST")
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())

    keys = ["user-a::acct-a", "user-b::acct-b"]
    # Each account is adopted from auth.json by the switch that follows it.
    for user, account in (("user-a", "acct-a"), ("user-b", "acct-b")):
        write_like_codex(live, auth_text(user, account, f"{account}-0"))
        assert switch(f"{user}::{account}")["ok"], "seeding failed"

    parent = {}      # refresh token -> the token it was refreshed from
    spent = set()    # tokens a refresh has used
    stale_uses = 0
    refreshes = 0
    stop = threading.Event()

    def writer():
        nonlocal stale_uses, refreshes
        counter = 0
        while not stop.is_set():
            try:
                with open(live) as f:
                    auth = json.load(f)
            except (OSError, ValueError):
                continue
            tokens = auth.get("tokens") or {}
            token = tokens.get("refresh_token")
            account = tokens.get("account_id")
            if not token or not account:
                continue
            if token in spent:
                stale_uses += 1
            spent.add(token)
            counter += 1
            refreshes += 1
            new = f"{account}-w{counter}"
            parent[new] = token
            try:
                write_like_codex(live, auth_text(account.replace("acct", "user"), account, new),
                                 args.in_place)
            except OSError:
                # A FUSE mirror may answer ENOENT while a rename lands; the
                # token was never written, so it counts as nothing.
                del parent[new]
                refreshes -= 1

    thread = threading.Thread(target=writer)
    thread.start()
    failed = 0
    live_at_start = []
    for i in range(args.switches):
        try:
            with open(live) as f:
                live_at_start.append(json.load(f)["tokens"]["refresh_token"])
        except (OSError, ValueError, KeyError):
            pass
        if not switch(keys[i % 2]).get("ok"):
            failed += 1
    stop.set()
    thread.join()
    proc.terminate()
    proc.wait()

    kept = set()
    for path in [live] + [os.path.join(home, "accounts", name)
                          for name in os.listdir(os.path.join(home, "accounts"))
                          if name.endswith(".auth.json")]:
        with open(path) as f:
            kept.add(json.load(f)["tokens"]["refresh_token"])
    lost = [token for token in parent if token not in spent and token not in kept]
    lost_at_start = [token for token in live_at_start if token not in spent and token not in kept]
    mode = "in place" if args.in_place else "by rename"
    print(f"switches: {args.switches} ({failed} failed), refreshes: {refreshes} ({mode})")
    print(f"  refreshes lost: {len(lost)} ({100.0 * len(lost) / max(refreshes, 1):.1f} %)")
    print(f"  of the tokens live when a switch began, lost: {len(lost_at_start)}")
    print(f"  refreshes that used a spent token: {stale_uses} "
          f"({100.0 * stale_uses / max(refreshes, 1):.1f} %)")
    shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
