#!/usr/bin/env python3
"""Start-up of the app beside a bare WebKitGTK window, under one Xvfb.

Runs the two programs in turns (the order flips every round, so neither
always starts on a warmer machine), each with fresh XDG folders, and reports
per program and measure the min, median and max, and the app's figure as a
ratio to the bare window's of the same round (min, median, max of those
ratios). Measures:
  first command  exec -> the page's first call reaches the host
  first paint    exec -> the page's first contentful paint (the page's clock)
  peak RSS, PSS  of the whole process tree (UI, web and network processes),
                 sampled from exec until `--settle` seconds after the later
                 of the two moments above
The app's page shows a registry of `--accounts` ChatGPT accounts. The app
measured is trellick-probed, the shipped app's sources built with the test
probe (the shipped trellick has none); its probe records timings only
(TRELLICK_TEST_PROBE_TIMING_ONLY=1), so the app is measured without the
self-checks and page polling of the shell tests.

  bench/startup/compare.py [--build build/release] [--runs 10] [--accounts 12]
                           [--app before=/path/to/old/trellick-probed
                            --app after=build/release/trellick-probed]

Needs Xvfb (scripts/install-deps.sh --test installs it). The machine's load
average is printed before and after: compare figures of quiet runs only.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def children_of():
    """Map of pid -> list of child pids, from /proc."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: split after the last ")".
        fields = stat[stat.rfind(")") + 2:].split()
        kids.setdefault(int(fields[1]), []).append(int(entry))
    return kids


def tree(pid):
    kids = children_of()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def rss_pss_kib(pids):
    rss = pss = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def records(path):
    out = []
    try:
        with open(path) as f:
            for line in f:
                try:
                    out.append(json.loads(line))
                except ValueError:
                    pass
    except OSError:
        pass
    return out


def write_registry(codex_home, count):
    accounts = []
    for i in range(count):
        accounts.append({
            "account_key": "user-%d::acct-%d" % (i, i), "chatgpt_account_id": "acct-%d" % i,
            "chatgpt_user_id": "user-%d" % i, "email": "person%d@example.com" % i,
            "alias": "工作" if i % 3 == 1 else "", "account_name": None, "plan": "plus",
            "auth_mode": "chatgpt", "created_at": 1700000000 + i, "last_used_at": None,
            "last_usage": {"primary": {"used_percent": 12.5 + i, "window_minutes": 300,
                                       "resets_at": 4102444800},
                           "secondary": {"used_percent": 40.0, "window_minutes": 10080,
                                         "resets_at": 4102444800},
                           "credits": {"has_credits": False, "unlimited": False, "balance": None},
                           "plan_type": "plus"},
            "last_usage_at": 1700000500, "last_local_rollout": None, "provider": None})
    registry = {"schema_version": 5, "active_account_key": accounts[0]["account_key"] if accounts else None,
                "previous_active_account_key": None, "active_account_activated_at_ms": None,
                "interval_seconds": 60, "accounts": accounts}
    os.makedirs(os.path.join(codex_home, "accounts"), mode=0o700)
    with open(os.path.join(codex_home, "accounts", "registry.json"), "w") as f:
        json.dump(registry, f, indent=2, ensure_ascii=False)
        f.write("\n")


def start_xvfb():
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=[write_end],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = f.readline().strip()
    if not display:
        sys.exit("Xvfb did not start")
    return proc, ":" + display


def one_run(binary, display, work, accounts, settle, timeout):
    root = tempfile.mkdtemp(prefix="run-", dir=work)
    probe = os.path.join(root, "probe.jsonl")
    codex_home = os.path.join(root, "codex")
    write_registry(codex_home, accounts)
    env = dict(os.environ)
    for var in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
        path = os.path.join(root, var.lower())
        os.makedirs(path, mode=0o700)
        env[var] = path
    env.update({"DISPLAY": display, "CODEX_HOME": codex_home, "TRELLICK_TEST_PROBE": probe,
                "WEBKIT_DISABLE_DMABUF_RENDERER": "1", "GSETTINGS_BACKEND": "memory",
                "NO_AT_BRIDGE": "1", "TRELLICK_TEST_PROBE_TIMING_ONLY": "1"})
    env.pop("WAYLAND_DISPLAY", None)
    # Loopback endpoints that refuse at once: the run never waits on the network.
    env["TRELLICK_ANNOUNCEMENTS_ENDPOINT"] = "http://127.0.0.1:9/announcements"
    log = open(os.path.join(root, "log.txt"), "w")
    exec_ms = time.time() * 1000
    proc = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    peak_rss = peak_pss = 0
    first_command = first_paint = None
    done_at = None
    deadline = time.time() + timeout
    while time.time() < deadline and proc.poll() is None:
        rss, pss = rss_pss_kib(tree(proc.pid))
        peak_rss, peak_pss = max(peak_rss, rss), max(peak_pss, pss)
        if first_command is None or first_paint is None:
            for r in records(probe):
                if r.get("kind") == "first-command" and first_command is None:
                    first_command = r["wall_ms"] - exec_ms
                if r.get("kind") == "first-paint" and first_paint is None:
                    first_paint = r["at_ms"] - exec_ms
            if first_command is not None and first_paint is not None:
                done_at = time.time()
        elif time.time() - done_at >= settle:
            break
        time.sleep(0.02)
    pids = tree(proc.pid)
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    # The web and network processes leave with their parent; wait for them
    # so the next run starts on an idle machine.
    end = time.time() + 10
    while time.time() < end and any(os.path.exists("/proc/%d" % p) for p in pids[1:]):
        time.sleep(0.05)
    log.close()
    if first_command is None or first_paint is None:
        with open(os.path.join(root, "log.txt"), errors="replace") as f:
            tail = f.read()[-2000:]
        sys.exit("%s: no %s within %ss; log:\n%s" % (
            binary, "first command" if first_command is None else "first paint", timeout, tail))
    shutil.rmtree(root, ignore_errors=True)
    return {"first_command_ms": first_command, "first_paint_ms": first_paint,
            "peak_rss_mib": peak_rss / 1024.0, "peak_pss_mib": peak_pss / 1024.0}


def spread(values, digits):
    return "%.*f / %.*f / %.*f" % (digits, min(values), digits, statistics.median(values),
                                   digits, max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--app", action="append", metavar="NAME=PATH",
                        help="an app binary to measure (repeatable, e.g. before=... after=...); "
                             "default: app=<build>/trellick-probed")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--accounts", type=int, default=12)
    parser.add_argument("--settle", type=float, default=1.5)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--json", help="also write every run's figures to this file")
    args = parser.parse_args()
    programs = {}
    for spec in args.app or ["app=" + os.path.join(args.build, "trellick-probed")]:
        name, _, path = spec.partition("=")
        programs[name] = os.path.abspath(path)
    programs["bare"] = os.path.join(args.build, "trellick_bare_window")
    for name, path in programs.items():
        if not os.access(path, os.X_OK):
            sys.exit("%s not built: %s (cmake --build %s --target trellick-probed "
                     "trellick_bare_window)"
                     % (name, path, args.build))
    names = list(programs)

    load_before = os.getloadavg()
    xvfb, display = start_xvfb()
    work = tempfile.mkdtemp(prefix="trellick-startup-")
    runs = {name: [] for name in names}
    try:
        # One warm-up each, not counted: page cache, font cache, shader cache.
        for name in names:
            one_run(programs[name], display, work, args.accounts, args.settle, args.timeout)
        for i in range(args.runs):
            # Each program takes each place in the order equally often.
            order = names[i % len(names):] + names[:i % len(names)]
            if (i // len(names)) % 2:
                order.reverse()
            for name in order:
                runs[name].append(one_run(programs[name], display, work, args.accounts,
                                          args.settle, args.timeout))
            print("round %d/%d: %s ms to the first command" % (i + 1, args.runs, ", ".join(
                "%s %.0f" % (n, runs[n][-1]["first_command_ms"]) for n in names)),
                file=sys.stderr)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()

    print("start-up, %d interleaved runs each, %d accounts on the page, %d CPUs, "
          "load average %.1f before and %.1f after" % (
              args.runs, args.accounts, os.cpu_count(), load_before[0], load_after[0]))
    print("%-18s %-8s %-24s %s" % ("measure", "program", "min / median / max",
                                   "ratio to bare in the same round: min / median / max"))
    for key, label, digits in (("first_command_ms", "first command ms", 0),
                               ("first_paint_ms", "first paint ms", 0),
                               ("peak_rss_mib", "peak RSS MiB", 1),
                               ("peak_pss_mib", "peak PSS MiB", 1)):
        bare = [r[key] for r in runs["bare"]]
        for name in names:
            values = [r[key] for r in runs[name]]
            ratios = ""
            if name != "bare":
                per_round = [a / b for a, b in zip(values, bare) if b > 0]
                ratios = "%s (of medians %.3f)" % (spread(per_round, 3),
                                                  statistics.median(values) / statistics.median(bare))
            print("%-18s %-8s %-24s %s" % (label if name == names[0] else "", name,
                                           spread(values, digits), ratios))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": runs, "load_before": load_before, "load_after": load_after}, f,
                      indent=2)


if __name__ == "__main__":
    main()
