#!/usr/bin/env python3
"""Runs the real trellick window under Xvfb and observes it.

    shell_test.py TRELLICK_BINARY CASE

CASE is one of: draw, policy, registry, assets, large, nodisplay. Every case but nodisplay
re-runs itself inside `xvfb-run -a`. The app reports what its page did
through TRELLICK_TEST_PROBE (a JSON-lines file; see src/shell/test_probe.h).
Each run also prints the time from exec to the page's first command and the
peak memory of the app's process tree (informational only).
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

BACKGROUND = (13, 16, 23)
WINDOW = (1068, 722)


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


class App:
    # `prepare(home)` may write the Codex home before the app starts;
    # `extra_env` adds to (or replaces) the app's environment.
    def __init__(self, binary, root, prepare=None, extra_env=None):
        self.root = root
        self.home = os.path.join(root, "codex-home")
        self.probe = os.path.join(root, "probe.jsonl")
        os.makedirs(self.home)
        if prepare:
            prepare(self.home)
        env = dict(os.environ)
        for name in ("data", "cache", "config"):
            os.makedirs(os.path.join(root, name))
        env.update({
            "CODEX_HOME": self.home,
            "XDG_DATA_HOME": os.path.join(root, "data"),
            "XDG_CACHE_HOME": os.path.join(root, "cache"),
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "GSETTINGS_BACKEND": "memory",
            "TRELLICK_TEST_PROBE": self.probe,
            # Nothing of the test may reach outside services.
            "TRELLICK_SHARE_API_BASE": "http://127.0.0.1:9",
            "TRELLICK_ANNOUNCEMENTS_ENDPOINT": "http://127.0.0.1:9/v1/announcements",
        })
        env.update(extra_env or {})
        self.log = open(os.path.join(root, "app.log"), "wb")
        self.exec_ms = int(time.time() * 1000)
        self.proc = subprocess.Popen([binary], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.peak_rss = 0
        self.peak_pss = 0

    def records(self):
        try:
            with open(self.probe, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def sample_memory(self):
        rss = pss = 0
        pending = [self.proc.pid]
        while pending:
            pid = pending.pop()
            try:
                with open("/proc/%d/smaps_rollup" % pid) as f:
                    for line in f:
                        if line.startswith("Rss:"):
                            rss += int(line.split()[1])
                        elif line.startswith("Pss:"):
                            pss += int(line.split()[1])
                for task in os.listdir("/proc/%d/task" % pid):
                    with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                        pending += [int(c) for c in f.read().split()]
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                continue
        self.peak_rss = max(self.peak_rss, rss)
        self.peak_pss = max(self.peak_pss, pss)

    # Waits for the record itself; the limit only ends a wait that failed,
    # and a window may take long to start on a busy machine.
    def wait_for(self, predicate, what, timeout=120.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                fail("the app ended early (status %s) while waiting for %s; log:\n%s"
                     % (self.proc.returncode, what, self.read_log()))
            self.sample_memory()
            for record in self.records():
                if predicate(record):
                    return record
            time.sleep(0.1)
        fail("timed out waiting for " + what + "; probe:\n" + "\n".join(map(json.dumps, self.records())))

    def read_log(self):
        self.log.flush()
        with open(os.path.join(self.root, "app.log"), errors="replace") as f:
            return f.read()[-4000:]

    def report(self):
        first = next((r for r in self.records() if r["kind"] == "first-command"), None)
        if first:
            print("METRIC exec_to_first_command_ms=%d" % (first["wall_ms"] - self.exec_ms))
        print("METRIC peak_rss_mib=%.1f peak_pss_mib=%.1f" % (self.peak_rss / 1024, self.peak_pss / 1024))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def colour_histogram(png):
    out = subprocess.run(["convert", png, "-crop", "%dx%d+0+0" % WINDOW, "+repage",
                          "-format", "%c", "histogram:info:-"],
                         check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in out.splitlines():
        count, _, rest = line.strip().partition(":")
        rgb = rest.strip().split(")")[0].lstrip("(").split(",")[:3]
        counts[tuple(int(float(v)) for v in rgb)] = int(count)
    return counts


def case_draw(app):
    app.wait_for(lambda r: r["kind"] == "load-finished", "the page to load")
    app.wait_for(lambda r: r["kind"] == "text" and "Trellick" in r.get("text", ""),
                 "the page to show its title")
    time.sleep(1.0)  # let the first frames reach the screen
    png = os.path.join(app.root, "window.png")
    subprocess.run(["import", "-window", "root", png], check=True)
    counts = colour_histogram(png)
    total = sum(counts.values())
    near_bg = sum(n for c, n in counts.items() if all(abs(a - b) <= 2 for a, b in zip(c, BACKGROUND)))
    white = sum(n for c, n in counts.items() if min(c) >= 245)
    top = max(counts, key=counts.get)
    print("screenshot %s: %d colours, background share %.2f, white share %.3f, top colour %s"
          % (png, len(counts), near_bg / total, white / total, top))
    if near_bg / total < 0.5:
        fail("the background colour #0d1017 does not dominate the window")
    if all(abs(a - b) > 2 for a, b in zip(top, BACKGROUND)):
        fail("the most frequent colour is %s, not the background" % (top,))
    if len(counts) < 40:
        fail("only %d colours: the page did not draw its content" % len(counts))
    if white / total > 0.05:
        fail("the window is largely white")


def case_policy(app):
    checks = app.wait_for(lambda r: r["kind"] in ("checks", "checks-failed"), "the page self-checks")
    if checks["kind"] != "checks":
        fail("self-checks did not run: %s" % checks)
    result = checks["result"]
    print("checks: " + json.dumps(result, sort_keys=True))
    expect = [
        (result.get("shell") == "object", "the shell's global API object is defined"),
        (result.get("trellick") == "object", "the bridge built window.trellick"),
        (result.get("inlineScriptRan") is False, "an inline script did not run"),
        (result.get("evalRan") is False, "eval did not run"),
        (result.get("closeWindow") == {"rejected": "Command shell:window.close not allowed"},
         "window close is refused"),
        (result.get("setSize") == {"rejected": "Command shell:window.set_size not allowed"},
         "window set_size is refused"),
        (result.get("dialogOpen") == {"rejected": "Command shell:dialog.open not allowed"},
         "the dialog service is refused"),
        (result.get("unknownCommand") == {"rejected": "Command no_such_command not found"},
         "an unknown command is rejected"),
        (result.get("version") == {"resolved": "0.2.5"}, "get_app_version answers 0.2.5"),
    ]
    for ok, what in expect:
        if not ok:
            fail("expected: " + what)
    if not os.path.isdir(os.path.join(app.home, "accounts")):
        fail("the setup step did not create the accounts directory")


def case_assets(app):
    # A load finishes after every subresource and every script of the page has
    # arrived: by then each asset was requested exactly once (a cache that
    # drops what the preload scanner fetched asks for the scripts twice).
    app.wait_for(lambda r: r["kind"] == "load-finished", "the page to load")
    app.wait_for(lambda r: r["kind"] == "text" and "Trellick" in r.get("text", ""),
                 "the page to show its title")
    served = {}
    for r in app.records():
        if r["kind"] == "asset":
            served[r["path"]] = served.get(r["path"], 0) + 1
    print("assets served: " + json.dumps(served, sort_keys=True))
    expected = ["/renderer/index.html", "/renderer/style.css", "/renderer/i18n.js",
                "/renderer/bridge.js", "/renderer/app.js", "/build/icon.svg"]
    for path in expected:
        if served.get(path) != 1:
            fail("%s was served %d times, not once" % (path, served.get(path, 0)))
    extra = sorted(set(served) - set(expected))
    if extra:
        fail("unexpected assets requested: %s" % extra)


REGISTRY = {
    "schema_version": 5, "active_account_key": None, "previous_active_account_key": None,
    "active_account_activated_at_ms": None, "interval_seconds": 60,
    "accounts": [{
        "account_key": "user-w::acct-w", "chatgpt_account_id": "acct-w", "chatgpt_user_id": "user-w",
        "email": "watched@example.com", "alias": "", "account_name": None, "plan": "plus",
        "auth_mode": "chatgpt", "created_at": 1700000000, "last_used_at": None, "last_usage": None,
        "last_usage_at": None, "last_local_rollout": None, "provider": None,
    }],
}


def save_registry(app, text):
    accounts = os.path.join(app.home, "accounts")
    tmp = os.path.join(accounts, ".registry.json.test.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, os.path.join(accounts, "registry.json"))
    return time.time()


def case_registry(app):
    app.wait_for(lambda r: r["kind"] == "checks", "the page self-checks")
    saved = save_registry(app, json.dumps(REGISTRY, indent=2) + "\n")

    def names_account(r):
        payload = r.get("payload") or {}
        accounts = (payload.get("data") or {}).get("accounts") or []
        return r["kind"] == "event" and payload.get("ok") is True and \
            any(a.get("email") == "watched@example.com" for a in accounts)
    event = app.wait_for(names_account, "registry-changed with the new account")
    print("registry-changed reached the page %.0f ms after the save"
          % (event["wall_ms"] - saved * 1000))
    app.wait_for(lambda r: r["kind"] == "text" and "watched@example.com" in r.get("text", ""),
                 "the page to show the new account")

    save_registry(app, "{ this is not json")
    app.wait_for(lambda r: r["kind"] == "event" and (r.get("payload") or {}).get("ok") is False
                 and "registry.json" in (r["payload"].get("error") or ""),
                 "registry-changed with ok false for invalid JSON")


LARGE_COUNT = 800


def large_account(i):
    return {
        "account_key": "user-%d::acct-%d" % (i, i), "chatgpt_account_id": "acct-%d" % i,
        "chatgpt_user_id": "user-%d" % i, "email": "person%d@example.com" % i,
        "alias": "工作 😀" if i % 3 == 1 else "", "account_name": None, "plan": "plus",
        "auth_mode": "chatgpt", "created_at": 1700000000 + i, "last_used_at": None,
        "last_usage": {
            "primary": {"used_percent": 12.5 + i % 80, "window_minutes": 300, "resets_at": 4102444800},
            "secondary": {"used_percent": 40, "window_minutes": 10080, "resets_at": 4102444800},
            "credits": {"has_credits": False, "unlimited": False, "balance": None},
            "plan_type": "plus",
        },
        "last_usage_at": 1700000500, "last_local_rollout": None, "provider": None,
    }


def prepare_large(home):
    accounts = [large_account(i) for i in range(LARGE_COUNT)]
    registry = dict(REGISTRY, active_account_key=accounts[0]["account_key"], accounts=accounts)
    folder = os.path.join(home, "accounts")
    os.makedirs(folder, mode=0o700)
    with open(os.path.join(folder, "registry.json"), "w", encoding="utf-8") as f:
        json.dump(registry, f, indent=2, ensure_ascii=False)
    for account in accounts[:2]:
        name = base64.urlsafe_b64encode(account["account_key"].encode()).decode().rstrip("=")
        with open(os.path.join(folder, name + ".auth.json"), "w", encoding="utf-8") as f:
            json.dump({"auth_mode": "chatgpt", "OPENAI_API_KEY": None,
                       "tokens": {"id_token": "opaque", "access_token": "opaque",
                                  "refresh_token": "opaque", "account_id": account["chatgpt_account_id"]},
                       "last_refresh": "2026-01-01T00:00:00+00:00"}, f)


# Switches through the card's button, then asks for the registry itself, and
# tries a reference that was never handed out.
LARGE_SCRIPT = """
const cards = () => document.getElementById("account-list").getElementsByClassName("account-card");
const until = async (check) => { while (!check()) await new Promise((r) => setTimeout(r, 50)); };
await until(() => cards().length === %d);
const key = cards()[1].getAttribute("data-key");
cards()[1].querySelector(".switch-btn").click();
await until(() => cards()[0].getAttribute("data-key") === key && cards()[0].classList.contains("active"));
const answer = await window.trellick.getRegistry();
const stray = await fetch(window.location.origin + "/answer/00000000000000000000000000000000");
return JSON.stringify({ switched: key, registry: answer, stray: stray.status, cards: cards().length });
""" % LARGE_COUNT


def page_texts(app, answering, since=0):
    return [r for r in app.records()[since:] if r["kind"] == "page-text" and r["for"] == answering]


def case_large(app):
    # A registry of hundreds of accounts is larger than what goes to the page
    # as a script value: the first one the page gets travels whole by
    # reference, and later ones as their changes against one the page holds.
    script = app.wait_for(lambda r: r["kind"] == "script", "the page script's result")
    result = script.get("result")
    if not isinstance(result, dict):
        fail("the page script failed: %s" % json.dumps(script))
    with open(os.path.join(app.home, "accounts", "registry.json"), encoding="utf-8") as f:
        on_disk = json.load(f)
    if on_disk["active_account_key"] != result["switched"]:
        fail("the switch did not reach registry.json")
    if result["registry"] != {"ok": True, "data": on_disk}:
        fail("the registry the page received differs from registry.json")
    # The start's registry was fetched whole, the stray reference was not;
    # the switch's answer and the registry asked for came as their changes.
    fetched = [r["kept"] for r in app.records() if r["kind"] == "answer"]
    if result["stray"] != 404 or result["cards"] != LARGE_COUNT or \
            fetched.count(True) < 1 or fetched.count(False) != 1:
        fail("unexpected result: stray %s, cards %s, answers fetched %s"
             % (result["stray"], result["cards"], fetched))
    carried = [r for r in app.records() if r["kind"] == "page-text" and r["form"] != "plain"]
    asked = page_texts(app, "get_registry")[-1:] + page_texts(app, "switch_account")
    size = len(json.dumps(on_disk, ensure_ascii=False, separators=(",", ":")).encode())
    if not carried or carried[0]["form"] != "whole" or len(asked) != 2 or \
            any(r["form"] != "changes" or r["bytes"] > size / 10 for r in asked):
        fail("the registries did not come as expected: %s" % json.dumps(carried))

    def names_switch(r):
        payload = r.get("payload") or {}
        return r["kind"] == "event" and payload.get("ok") is True and \
            (payload.get("data") or {}).get("active_account_key") == result["switched"]
    event = app.wait_for(names_switch, "registry-changed after the switch")
    if event["payload"]["data"] != on_disk:
        fail("the event's registry differs from registry.json")

    # A change from outside: one usage bar, two accounts gone and one moved
    # to the end. The event builds on what the page holds and reads back as
    # the file.
    seen = len(app.records())
    changed = json.loads(json.dumps(on_disk))
    changed["accounts"][5]["last_usage"]["primary"]["used_percent"] = 91
    del changed["accounts"][10:12]
    changed["accounts"].append(changed["accounts"].pop(20))
    save_registry(app, json.dumps(changed, indent=2, ensure_ascii=False) + "\n")
    event = app.wait_for(lambda r: r["kind"] == "event" and
                         len(((r.get("payload") or {}).get("data") or {}).get("accounts") or []) == LARGE_COUNT - 2,
                         "registry-changed after the file changed")
    if event["payload"] != {"ok": True, "data": changed}:
        fail("the changed registry the page received differs from registry.json")
    forms = [r["form"] for r in page_texts(app, "registry-changed", seen)]
    if "changes" not in forms or "whole" in forms:
        fail("the changed registry did not come as its changes: %s" % forms)
    print("a registry of %d accounts (%d bytes) came whole by reference, then as its changes"
          % (LARGE_COUNT, size))


def case_nodisplay(binary):
    root = tempfile.mkdtemp(prefix="trellick-shell-")
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"CODEX_HOME": os.path.join(root, "home"), "XDG_DATA_HOME": root,
                    "XDG_CACHE_HOME": root, "XDG_CONFIG_HOME": root})
        done = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=60)
        if done.returncode == 0:
            fail("the app started without a display")
        if "xvfb-run" not in done.stderr:
            fail("the message does not mention xvfb-run: " + done.stderr)
        print("without a display: " + done.stderr.strip())
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    binary, case = sys.argv[1], sys.argv[2]
    if case == "nodisplay":
        case_nodisplay(binary)
        return
    if os.environ.get("TRELLICK_SHELL_TEST_INSIDE") != "1":
        env = dict(os.environ, TRELLICK_SHELL_TEST_INSIDE="1")
        sys.exit(subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                                 sys.executable, __file__, binary, case], env=env).returncode)
    root = tempfile.mkdtemp(prefix="trellick-shell-")
    if case == "large":
        script = os.path.join(root, "page-script.js")
        with open(script, "w", encoding="utf-8") as f:
            f.write(LARGE_SCRIPT)
        app = App(binary, os.path.join(root, "app"), prepare=prepare_large,
                  extra_env={"TRELLICK_TEST_PAGE_SCRIPT": script})
    else:
        app = App(binary, root)
    try:
        {"draw": case_draw, "policy": case_policy, "registry": case_registry,
         "assets": case_assets, "large": case_large}[case](app)
        app.report()
        print("PASS " + case)
    finally:
        app.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
