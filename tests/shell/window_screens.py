#!/usr/bin/env python3
"""Screenshots of the real trellick window under Xvfb, one per state.

    window_screens.py TRELLICK_PROBED_BINARY OUTDIR [NAME_PATTERN]

TRELLICK_PROBED_BINARY is build/release/trellick-probed, the app with the
test probe (the shipped trellick cannot run a page script).

Writes one PNG per state of screen_states.states() into OUTDIR (only the
states whose name contains NAME_PATTERN, when given) and prints a line of
facts about each. Re-runs itself inside `xvfb-run -a`.

Each state runs the app afresh on a temporary Codex home (four accounts, or
what the state gives) with temporary XDG folders. A page script
(TRELLICK_TEST_PAGE_SCRIPT, see src/shell/test_probe.h) waits for the page's
start, sets the account check's outcome (one expired account, unless the
state keeps the real one), picks the language and the view through the
page's own controls, then runs the state's own steps, which end by returning
the facts of the picture once nothing moves but the spinners. Work that
reaches an outside service meets a loopback stand-in (screen_services.py)
that holds its answer behind a gate until the picture is taken; the usage
service is reached through a proxy that holds every tunnel and forwards
none, and every other request for an outside service dead-ends on this
machine. A state's `host` steps drive the real pointer and keyboard. The
states, and how to add one, are in screen_states.py.
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_test import App, fail  # noqa: E402
import screen_services as services  # noqa: E402
from screen_states import states  # noqa: E402

DEAD = "http://127.0.0.1:9"


def file_key(key):
    # A key of other characters than these is named by its unpadded
    # base64url spelling ("::" is one of them).
    if re.fullmatch(r"[A-Za-z0-9._-]+", key) and key not in (".", ".."):
        return key
    return base64.urlsafe_b64encode(key.encode()).decode().rstrip("=")


# Runs in the page as the body of an async function; SHOT and STEPS are
# filled in.
PAGE_SCRIPT = r"""
const shot = SHOT;
const svc = shot.services;
const p = window.trellickPage;
const $ = (id) => document.getElementById(id);
const until = async (ready, what) => {
  for (let i = 0; i < 1200 && !ready(); i += 1) await new Promise((r) => setTimeout(r, 25));
  if (!ready()) throw new Error('the page never got ready: ' + (what || ready));
};
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
// Nothing moves but what turns for ever (the spinners, a marquee).
const settled = async () => {
  await frames();
  await until(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) &&
    a.effect.getComputedTiming().iterations === Infinity), 'the page to settle');
  await frames();
};
const click = (id) => $(id).click();
const openDialog = async (opener, overlay) => {
  if (typeof opener === 'function') opener(); else click(opener);
  await until(() => $(overlay).classList.contains('visible'), overlay);
};
// A toast stays up until the picture is taken: its timer is stopped as it
// shows (the observer runs once showToast has set it). `toast(kind)` waits
// for a toast of that kind and gives its text.
const keepToasts = () => new MutationObserver(() => {
  if ($('toast').classList.contains('hidden')) return;
  clearTimeout(p.state.toastTimer);
  p.state.toastTimer = null;
}).observe($('toast'), { attributes: true, attributeFilter: ['class'] });
const toast = async (kind) => {
  await until(() => !$('toast').classList.contains('hidden') && $('toast').classList.contains(kind), 'a toast: ' + kind);
  return $('toast').textContent;
};
// A message to the host steps, through the console (the probe prints it).
const report = (tag, data) => console.log('SCREENS ' + tag + ' ' + JSON.stringify(data || {}));
const rect = (el) => {
  const r = (typeof el === 'string' ? document.querySelector(el) : el).getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
    top: Math.round(r.top), bottom: Math.round(r.bottom) };
};
const facts = (extra) => {
  const summary = $('summary');
  return JSON.stringify(Object.assign({
    lang: I18N.get(), grid: $('account-list').classList.contains('grid-view'),
    summary: summary.textContent, summaryCut: summary.scrollWidth > summary.clientWidth,
    headerHeight: Math.round(document.querySelector('.header-content').getBoundingClientRect().height),
    titlebarHeight: Math.round(document.querySelector('.titlebar').getBoundingClientRect().height),
    // The narrowest usage bar against the inner width of its card.
    barShare: Math.min(...[...document.querySelectorAll('.account-card')].flatMap((card) => {
      const cs = getComputedStyle(card);
      const inner = card.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      return [...card.querySelectorAll('.usage-track')].map((bar) => Math.round(100 * bar.getBoundingClientRect().width / inner) / 100);
    }), 1),
    dialog: [...document.querySelectorAll('.modal-overlay.visible .modal-title')].map((e) => e.textContent),
    form: !$('api-form').classList.contains('hidden'),
    working: [...document.querySelectorAll('.working')].map((e) => e.id || e.className),
    focus: document.activeElement ? document.activeElement.id || document.activeElement.className : null,
  }, extra || {}));
};
await until(() => window.innerWidth === shot.width && window.innerHeight === shot.height, 'the window size');
await until(() => p.state.registry !== null, 'the registry');
if (!shot.keepCheck) {
  // The start's silent check marks every ChatGPT card expired (no
  // credentials are stored); once it has, the picture gets one expired
  // account instead.
  const chatgpt = p.state.registry.accounts.filter((a) => a.auth_mode !== 'provider').map((a) => a.account_key);
  await until(() => chatgpt.every((k) => k in p.state.accountStatuses), 'the start check');
  for (const k of Object.keys(p.state.accountStatuses)) delete p.state.accountStatuses[k];
  if (chatgpt.length > 1) {
    p.state.accountStatuses[chatgpt[1]] = { expired: true, error: 'Session expired — sign in again with Add Account. (refresh token rejected)' };
  }
}
const select = $('lang-select');
select.value = shot.lang;
select.dispatchEvent(new Event('change'));
click(shot.view === 'grid' ? 'view-grid-btn' : 'view-list-btn');
p.render();
STEPS
"""

class Run:
    """One state's app, its services and what the host steps may do."""

    def __init__(self, app, shot, gates, outdir, root, now):
        self.app = app
        self.now = now  # the time the state's fixture was made at
        self.shot = shot
        self.gates = gates
        self.outdir = outdir
        self.root = root
        self.input = services.Input()
        self.result = None
        self.pictures = []

    def marker(self, tag, timeout=60):
        """The data of the page's report(tag, data), once it is printed."""
        pattern = re.compile(r"CONSOLE LOG SCREENS %s (\{.*\})$" % re.escape(tag), re.M)
        found = self.until(lambda: pattern.search(self.app.read_log()), "the page's report " + tag, timeout)
        return json.loads(found.group(1))

    def until(self, ready, what, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.app.proc.poll() is not None:
                fail("the app ended while waiting for %s; log:\n%s" % (what, self.app.read_log()))
            value = ready()
            if value:
                return value
            time.sleep(0.1)
        fail("%s: timed out waiting for %s" % (self.shot["name"], what))

    def wait_script(self):
        done = self.app.wait_for(lambda r: r["kind"] == "script", "the page script of " + self.shot["name"],
                                 timeout=90)
        if "error" in done:
            fail("%s: the page script failed: %s" % (self.shot["name"], done["error"]))
        self.result = done["result"]
        # The work the picture shows reached its service and waits there.
        for name, gate in self.gates.items():
            self.until(gate.reached.is_set, "the %s request at its gate" % name, 30)
        return self.result

    def snap(self, suffix="", facts=None):
        """A picture of the window; its facts are the page script's result
        unless others are given."""
        png = os.path.join(self.outdir, self.shot["name"] + suffix + ".png")
        full = os.path.join(self.root, "screen.png")
        subprocess.run(["import", "-window", "root", full], check=True)
        subprocess.run(["convert", full, "-crop", "%dx%d+0+0" % (self.shot["width"], self.shot["height"]),
                        "+repage", png], check=True)
        self.pictures.append((png, facts))
        return png

    def write_registry(self, registry):
        """Replaces registry.json whole, by a rename, as another copy of the
        app does; the app's watcher sees the change."""
        path = os.path.join(self.app.home, "accounts", "registry.json")
        with open(path + ".screens", "w", encoding="utf-8") as f:
            json.dump(registry, f, indent=2, ensure_ascii=False)
            f.write("\n")
        os.replace(path + ".screens", path)

    def open_gates(self):
        for gate in self.gates.values():
            gate.open()


def take(binary, shot, outdir):
    root = tempfile.mkdtemp(prefix="trellick-screens-")
    now = int(time.time())
    wanted = set(shot["services"])
    gates = {name: services.Gate() for name in wanted & {"probe", "upload", "download", "usage"}}
    running = []
    env = {"TRELLICK_TEST_WINDOW_SIZE": "%dx%d" % (shot["width"], shot["height"]),
           # Anything meant for an outside service dead-ends on this machine.
           "https_proxy": DEAD, "http_proxy": DEAD, "all_proxy": DEAD, "no_proxy": ""}
    page_services = {"shareId": services.SHARE_ID}
    share = services.share_service(gates, stored=shot["shared"], refusal=shot["share_refusal"])
    running.append(share)
    env["TRELLICK_SHARE_API_BASE"] = share.url
    if "probe" in wanted:
        probe = services.responses_service(gates)
        running.append(probe)
        page_services["probe"] = probe.url
    if "usage" in wanted:
        proxy = services.holding_proxy(gates["usage"])
        running.append(proxy)
        env.update({"https_proxy": proxy.url, "http_proxy": proxy.url, "all_proxy": proxy.url})
    if "browser" in wanted:
        env["XDG_DATA_DIRS"] = services.browser_that_opens_nothing(root)

    def prepare(home):
        accounts = os.path.join(home, "accounts")
        os.makedirs(accounts)
        with open(os.path.join(accounts, "registry.json"), "w", encoding="utf-8") as f:
            json.dump(shot["registry"](now), f, indent=2, ensure_ascii=False)
            f.write("\n")
        for key, auth in shot["snapshots"].items():
            path = os.path.join(accounts, file_key(key) + ".auth.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(auth, f, indent=2)
            os.chmod(path, 0o600)

    page = {"name": shot["name"], "lang": shot["lang"], "view": shot["view"], "width": shot["width"],
            "height": shot["height"], "keepCheck": shot["keep_check"], "services": page_services}
    script = os.path.join(root, "page-script.js")
    with open(script, "w", encoding="utf-8") as f:
        f.write(PAGE_SCRIPT.replace("SHOT", json.dumps(page)).replace("STEPS", shot["steps"]))
    env["TRELLICK_TEST_PAGE_SCRIPT"] = script
    app = App(binary, root, prepare=prepare, extra_env=env)
    run = Run(app, shot, gates, outdir, root, now)
    try:
        if shot["host"]:
            shot["host"](run)
        else:
            run.wait_script()
            run.snap()
        for png, facts in run.pictures:
            print("%s: %s" % (png, json.dumps(facts or run.result, ensure_ascii=False)), flush=True)
        return run.result
    finally:
        run.open_gates()
        app.stop()
        for service in running:
            service.close()
        shutil.rmtree(root, ignore_errors=True)


def main():
    binary, outdir = sys.argv[1], sys.argv[2]
    pattern = sys.argv[3] if len(sys.argv) > 3 else ""
    if os.environ.get("TRELLICK_SHELL_TEST_INSIDE") != "1":
        env = dict(os.environ, TRELLICK_SHELL_TEST_INSIDE="1")
        sys.exit(subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", sys.executable,
                                 os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode)
    os.makedirs(outdir, exist_ok=True)
    for shot in states():
        if pattern in shot["name"]:
            take(binary, shot, outdir)


if __name__ == "__main__":
    main()
