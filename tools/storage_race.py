#!/usr/bin/env python3
"""Two copies of the app on one Codex home, each adding API-provider accounts
as fast as it can, with something odd at the place of the cross-process
storage lock (accounts/.storage.lock). Prints how many accounts the registry
lost and how the calls were answered.

    python3 tools/storage_race.py --harness build/release/trellick-harness \
        [--calls 100] [--lock none|directory|fifo|unopenable]

"unopenable" is a lock file its user may not open: run as root, both copies
run as nobody and the lock file stays root's own with mode 0600.
"""

import argparse
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.request


def start(harness, home, user):
    def drop():
        if user is not None:
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)

    proc = subprocess.Popen([harness, "--codex-home", home], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, preexec_fn=drop, text=True)
    line = proc.stdout.readline().strip()
    prefix = "listening http://127.0.0.1:"
    if not line.startswith(prefix):
        proc.kill()
        sys.exit("harness did not start: " + line)
    return proc, int(line[len(prefix):])


def invoke(port, command, body):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/invoke/{command}",
                                     data=json.dumps(body).encode(), method="POST")
    with urllib.request.urlopen(request, timeout=60) as answer:
        return json.loads(answer.read())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--calls", type=int, default=100)
    parser.add_argument("--lock", choices=["none", "directory", "fifo", "unopenable"],
                        default="none")
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="trellick-race-")
    accounts = os.path.join(home, "accounts")
    os.makedirs(accounts, mode=0o700)
    lock = os.path.join(accounts, ".storage.lock")
    user = None
    if args.lock == "directory":
        os.mkdir(lock)
    elif args.lock == "fifo":
        os.mkfifo(lock)
    elif args.lock == "unopenable":
        with open(lock, "w"):
            pass
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            for root, dirs, files in os.walk(home):
                os.chown(root, user.pw_uid, user.pw_gid)
            os.chmod(lock, 0o600)
            os.chown(lock, 0, 0)
        else:
            os.chmod(lock, 0)

    copies = [start(args.harness, home, user) for _ in range(2)]
    # One account first, so that the lost count starts from a known registry.
    seeded = invoke(copies[0][1], "login_api",
                    {"opts": {"baseUrl": "https://api.example.org/v1", "apiKey": "sk-seed"}})
    answers = {}
    counted = threading.Lock()

    def drive(index, port):
        for i in range(args.calls):
            answer = invoke(port, "login_api", {"opts": {
                "baseUrl": "https://api.example.org/v1", "apiKey": f"sk-copy{index}-{i}"}})
            key = "ok" if answer.get("ok") else answer.get("error", "?")
            with counted:
                answers[key] = answers.get(key, 0) + 1

    threads = [threading.Thread(target=drive, args=(i, port)) for i, (_, port) in enumerate(copies)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for proc, _ in copies:
        proc.terminate()
        proc.wait()

    try:
        with open(os.path.join(accounts, "registry.json")) as f:
            listed = len(json.load(f)["accounts"])
    except FileNotFoundError:
        listed = 0
    added_ok = answers.get("ok", 0) + (1 if seeded.get("ok") else 0)
    print(f"lock: {args.lock}, calls: {2 * args.calls} + 1 seed")
    for text, count in sorted(answers.items(), key=lambda item: -item[1]):
        print(f"  {count:4d} answered {text}")
    print(f"  accounts answered as added: {added_ok}, listed afterwards: {listed}, "
          f"lost: {added_ok - listed}")
    shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
