#!/usr/bin/env python3
"""Screenshots of the real trellick window under Xvfb, one per state.

    window_screens.py TRELLICK_BINARY OUTDIR [NAME_PATTERN]

Writes one PNG per state of STATES into OUTDIR (only the states whose name
contains NAME_PATTERN, when given) and prints a line of facts about each.
Re-runs itself inside `xvfb-run -a`.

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
none. A state's `host` steps drive the real pointer and keyboard.

To add a state, append to STATES: a name, the language, the size and the
view, optionally `registry`, `snapshots`, `services` (any of "probe",
"upload", "download", "usage", "browser"), `keep_check`, the page `steps`
(JavaScript; helpers: p (the page's test hooks), $, until, settled, click,
openDialog, report, rect, svc, and facts) and `host` (a function of the run,
see Run).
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

LANGS = ("en", "zh", "ja")
SIZES = ((1068, 722), (620, 480))
SMALL = (620, 480)
BIG = (1068, 722)
H = 3600
DEAD = "http://127.0.0.1:9"


def account(key, email, **fields):
    base = {
        "account_key": key, "chatgpt_account_id": key.split("::")[-1], "chatgpt_user_id": key.split("::")[0],
        "email": email, "alias": "", "account_name": None, "plan": None, "auth_mode": "chatgpt",
        "created_at": 1700000000, "last_used_at": None, "last_usage": None, "last_usage_at": None,
        "last_local_rollout": None, "provider": None,
    }
    base.update(fields)
    return base


def usage(primary, primary_reset, secondary, secondary_reset, plan):
    def window(pct, reset, minutes):
        return {"used_percent": pct, "window_minutes": minutes, "resets_at": reset}
    return {"primary": window(primary, primary_reset, 300), "secondary": window(secondary, secondary_reset, 10080),
            "credits": None, "plan_type": plan}


def registry(accounts, active):
    return {"schema_version": 5, "active_account_key": active, "previous_active_account_key": None,
            "active_account_activated_at_ms": None, "interval_seconds": 60, "accounts": accounts}


def four_accounts(now):
    return registry([
        account("user-pro::acct-pro", "maya.okafor@example.com", alias="work", plan="pro",
                last_used_at=now - 60, last_usage_at=now - 5 * 60,
                last_usage=usage(37.5, now + 2 * H + 14 * 60, 72, now + 3 * 24 * H, "pro")),
        account("user-plus::acct-plus", "li.wei@example.com", plan="plus",
                last_used_at=now - 2 * 24 * H, last_usage_at=now - 50 * H,
                last_usage=usage(94, now - 60, 41, now + 4 * 24 * H, "plus")),
        account("user-team::acct-team", "sam.rivera@example.com", plan="team",
                last_used_at=now - 3 * 24 * H, last_usage_at=now - 30 * 60,
                last_usage=usage(12, now + 4 * H, 55.5, now + 6 * 24 * H + 5 * H, "team")),
        account("provider::gateway.example.com::5f2c", "gateway.example.com", alias="gateway",
                auth_mode="provider", account_name="sk-…5f2c", last_used_at=now - 4 * 24 * H,
                provider={"id": "gateway", "base_url": "https://gateway.example.com/v1",
                          "model": "gpt-5.6-sol", "model_reasoning_effort": "medium"}),
    ], "user-pro::acct-pro")


def empty(_now):
    return registry([], None)


def opaque_auth(account_id):
    """Credentials whose tokens carry no identity: a usage check sends them,
    and the core adopts nothing from them."""
    return {"auth_mode": "chatgpt", "OPENAI_API_KEY": None,
            "tokens": {"id_token": "opaque", "access_token": "opaque", "refresh_token": "opaque",
                       "account_id": account_id},
            "last_refresh": "2026-01-01T00:00:00+00:00"}


SNAPSHOTS = {"user-pro::acct-pro": opaque_auth("acct-pro"), "user-plus::acct-plus": opaque_auth("acct-plus")}


def file_key(key):
    # A key of other characters than these is named by its unpadded
    # base64url spelling ("::" is one of them).
    if re.fullmatch(r"[A-Za-z0-9._-]+", key) and key not in (".", ".."):
        return key
    return base64.urlsafe_b64encode(key.encode()).decode().rstrip("=")


# An export as another installation shared it: the import's download.
SHARED_EXPORT = {
    "type": "trellick-accounts", "version": 1,
    "registry": {"accounts": [account("user-shared::acct-shared", "shared@example.com", plan="plus")]},
    "auths": {"user-shared::acct-shared": opaque_auth("acct-shared")},
}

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

# The steps of the states of the page as it stands.
STILL = "await settled(); return facts();"
OPEN_REMOVE = "document.querySelectorAll('.account-card .remove-btn')[1].click(); " + STILL
OPEN_FORM = "click('add-api-btn'); " + STILL
OPEN_IMPORT = "click('import-btn'); " + STILL

# A probe started with Enter in the key field: Save turns, the status shows.
SLOW_PROBE = r"""
click('add-api-btn');
$('api-base-url').value = svc.probe + '/v1';
$('api-key').value = 'sk-screens';
$('api-key').focus();
$('api-key').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
await until(() => $('api-form-save').classList.contains('working'), 'Save to turn');
await settled();
const status = rect('#api-test-status');
const save = rect('#api-form-save');
return facts({ status: $('api-test-status').textContent, statusInView: status.bottom <= window.innerHeight,
  saveInView: save.bottom <= window.innerHeight });
"""

# The share flow up to the upload, from the header's Export.
START_UPLOAD = r"""
await openDialog('export-btn', 'choice-overlay');
await openDialog('choice-secondary', 'modal-overlay');
await openDialog('modal-confirm', 'prompt-overlay');
click('prompt-confirm');
await until(() => $('export-btn').classList.contains('working'), 'Export to turn');
"""
SLOW_UPLOAD = START_UPLOAD + STILL

SLOW_LINK_IMPORT = r"""
await openDialog('import-btn', 'choice-overlay');
await openDialog('choice-secondary', 'prompt-overlay');
$('prompt-input').value = 'https://share.example.test/share/' + svc.shareId;
click('prompt-confirm');
await until(() => $('import-btn').classList.contains('working'), 'Import to turn');
""" + STILL

SLOW_REFRESH = r"""
click('refresh-btn');
await until(() => $('refresh-btn').classList.contains('working'), 'Refresh to turn');
""" + STILL

# The host presses Enter on Add Account; the banner's Cancel takes the focus.
SIGN_IN = r"""
$('login-btn').focus();
report('ready');
await until(() => !$('login-banner').classList.contains('hidden') && document.activeElement === $('login-cancel-btn'),
  'the banner with the focus on Cancel');
""" + STILL

# The pointer rests on a card's Remove while an upload runs; the link
# dialog then opens by itself.
TOOLTIP_UNDER_DIALOG = START_UPLOAD + r"""
report('hover', rect(document.querySelectorAll('.account-card .remove-btn')[1]));
await until(() => $('prompt-overlay').classList.contains('visible') && $('prompt-title').textContent !== '', 'the link dialog');
await settled();
const hit = document.elementFromPoint(rect(document.querySelectorAll('.account-card .remove-btn')[1]).x,
  rect(document.querySelectorAll('.account-card .remove-btn')[1]).y);
return facts({ underPointer: hit ? hit.id || hit.className : null,
  inert: [...document.body.children].filter((e) => e.inert).map((e) => e.id || e.className) });
"""

FORM_LABELS = r"""
click('add-api-btn');
await settled();
return facts({ labels: [...document.querySelectorAll('.api-form-grid label')].map((label) => {
  const range = document.createRange();
  range.selectNodeContents(label);
  return [label.textContent, new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
}) });
"""


def host_sign_in(run):
    run.marker("ready")
    # Without a window manager the keys go to the window under the pointer:
    # the pointer rests on the header's drag area, which has no tooltip.
    run.input.move(4, 4)
    run.input.key("Return")
    run.wait_script()
    run.snap()
    run.input.key("Return")  # Cancel: the sign-in gives its port up


def host_tooltip(run):
    point = run.marker("hover")
    run.input.move(point["x"] + 2, point["y"])
    run.input.move(point["x"], point["y"])
    shown = run.until(services.tooltip_windows, "the tooltip of the button under the pointer")
    run.snap("-before", {"tooltips": shown, "working": ["export-btn"]})
    run.open_gates()
    run.wait_script()
    run.until(lambda: not services.tooltip_windows(), "the tooltip to go")
    run.result["tooltips"] = []
    run.snap()


def state(name, lang, size, view="list", **more):
    shot = {"name": name, "lang": lang, "view": view, "width": size[0], "height": size[1],
            "registry": four_accounts, "snapshots": {}, "services": (), "keep_check": False, "steps": STILL,
            "host": None}
    shot.update(more)
    return shot


def states():
    out = []
    for lang in LANGS:
        for size in SIZES:
            for view in ("list", "grid", "empty"):
                out.append(state("%s-%s-%dx%d" % (view, lang, size[0], size[1]), lang, size,
                                 "list" if view == "empty" else view,
                                 registry=empty if view == "empty" else four_accounts))
    out += [
        state("dialog-remove-en-1068x722", "en", BIG, steps=OPEN_REMOVE),
        state("dialog-import-ja-620x480", "ja", SMALL, steps=OPEN_IMPORT),
        state("form-en-620x480", "en", SMALL, steps=OPEN_FORM),
    ]
    for lang in LANGS:
        out.append(state("probe-running-%s-620x480" % lang, lang, SMALL, services=("probe",), steps=SLOW_PROBE))
        for size in SIZES:
            out.append(state("form-labels-%s-%dx%d" % (lang, size[0], size[1]), lang, size, steps=FORM_LABELS))
    out += [
        state("upload-running-en-1068x722", "en", BIG, services=("upload",), snapshots=SNAPSHOTS,
              steps=SLOW_UPLOAD),
        state("import-running-en-620x480", "en", SMALL, services=("download",), steps=SLOW_LINK_IMPORT),
        state("refresh-running-en-1068x722", "en", BIG, services=("usage",), snapshots=SNAPSHOTS, keep_check=True,
              steps=SLOW_REFRESH),
        state("signin-waiting-en-620x480", "en", SMALL, services=("browser",), steps=SIGN_IN, host=host_sign_in),
        state("dialog-over-tooltip-en-1068x722", "en", BIG, services=("upload",), snapshots=SNAPSHOTS,
              steps=TOOLTIP_UNDER_DIALOG, host=host_tooltip),
    ]
    return out


class Run:
    """One state's app, its services and what the host steps may do."""

    def __init__(self, app, shot, gates, outdir, root):
        self.app = app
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
    share = services.share_service(gates, stored=SHARED_EXPORT)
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
    run = Run(app, shot, gates, outdir, root)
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
