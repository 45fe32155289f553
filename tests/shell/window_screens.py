#!/usr/bin/env python3
"""Screenshots of the real trellick window under Xvfb.

    window_screens.py TRELLICK_BINARY OUTDIR [NAME_PATTERN]

Takes the list, the grid and the empty state in English, Chinese and
Japanese at 1068x722 and at 620x480, a dialog open, and the provider form
open at 620x480; writes one PNG per picture into OUTDIR (only the pictures
whose name contains NAME_PATTERN, when given) and prints a line of facts
about each. Re-runs itself inside `xvfb-run -a`.

The app runs on a temporary Codex home with four accounts (three ChatGPT
sign-ins with stored usage and one API provider) and no stored credentials,
so it sends nothing anywhere. A page script (TRELLICK_TEST_PAGE_SCRIPT, see
src/shell/test_probe.h) waits for the page's start, sets the account check's
outcome to one expired account (the check itself finds no credentials),
picks the language and the view through the page's own controls, opens what
the picture needs, and waits until nothing moves.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_test import App, fail  # noqa: E402

LANGS = ("en", "zh", "ja")
SIZES = ((1068, 722), (620, 480))
H = 3600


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


def four_accounts(now):
    return {
        "schema_version": 5, "active_account_key": "user-pro::acct-pro", "previous_active_account_key": None,
        "active_account_activated_at_ms": None, "interval_seconds": 60,
        "accounts": [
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
        ],
    }


EMPTY = {"schema_version": 5, "active_account_key": None, "previous_active_account_key": None,
         "active_account_activated_at_ms": None, "interval_seconds": 60, "accounts": []}

# Runs in the page as the body of an async function; SHOT is filled in.
PAGE_SCRIPT = r"""
const shot = SHOT;
const p = window.trellickPage;
const until = async (ready) => {
  for (let i = 0; i < 400 && !ready(); i += 1) await new Promise((r) => setTimeout(r, 25));
  if (!ready()) throw new Error('the page never got ready: ' + ready);
};
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
await until(() => window.innerWidth === shot.width && window.innerHeight === shot.height);
await until(() => p.state.registry !== null);
// The start's silent check marks every ChatGPT card expired (no credentials
// are stored); once it has, the picture gets one expired account instead.
const chatgpt = p.state.registry.accounts.filter((a) => a.auth_mode !== 'provider').map((a) => a.account_key);
await until(() => chatgpt.every((k) => k in p.state.accountStatuses));
for (const k of Object.keys(p.state.accountStatuses)) delete p.state.accountStatuses[k];
if (chatgpt.length > 1) {
  p.state.accountStatuses[chatgpt[1]] = { expired: true, error: 'Session expired — sign in again with Add Account. (refresh token rejected)' };
}
const select = document.getElementById('lang-select');
select.value = shot.lang;
select.dispatchEvent(new Event('change'));
document.getElementById(shot.view === 'grid' ? 'view-grid-btn' : 'view-list-btn').click();
p.render();
if (shot.open === 'remove') document.querySelectorAll('.account-card .remove-btn')[1].click();
if (shot.open === 'form') document.getElementById('add-api-btn').click();
if (shot.open === 'import') document.getElementById('import-btn').click();
await frames();
await until(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)));
await frames();
const summary = document.getElementById('summary');
const header = document.querySelector('.header-content').getBoundingClientRect();
return JSON.stringify({
  lang: I18N.get(), grid: document.getElementById('account-list').classList.contains('grid-view'),
  summary: summary.textContent, summaryCut: summary.scrollWidth > summary.clientWidth,
  headerHeight: Math.round(header.height),
  dialog: [...document.querySelectorAll('.modal-overlay.visible .modal-title')].map((e) => e.textContent),
  form: !document.getElementById('api-form').classList.contains('hidden'),
});
"""


def shots():
    out = []
    for lang in LANGS:
        for width, height in SIZES:
            for view in ("list", "grid", "empty"):
                out.append({"name": "%s-%s-%dx%d" % (view, lang, width, height), "lang": lang, "view": view,
                            "width": width, "height": height, "open": None})
    out.append({"name": "dialog-remove-en-1068x722", "lang": "en", "view": "list", "width": 1068, "height": 722,
                "open": "remove"})
    out.append({"name": "dialog-import-ja-620x480", "lang": "ja", "view": "list", "width": 620, "height": 480,
                "open": "import"})
    out.append({"name": "form-en-620x480", "lang": "en", "view": "list", "width": 620, "height": 480,
                "open": "form"})
    return out


def take(binary, shot, outdir):
    root = tempfile.mkdtemp(prefix="trellick-screens-")
    now = int(time.time())
    registry = EMPTY if shot["view"] == "empty" else four_accounts(now)

    def prepare(home):
        os.makedirs(os.path.join(home, "accounts"))
        with open(os.path.join(home, "accounts", "registry.json"), "w", encoding="utf-8") as f:
            json.dump(registry, f, indent=2, ensure_ascii=False)
            f.write("\n")

    script = os.path.join(root, "page-script.js")
    with open(script, "w", encoding="utf-8") as f:
        f.write(PAGE_SCRIPT.replace("SHOT", json.dumps(shot)))
    app = App(binary, root, prepare=prepare, extra_env={
        "TRELLICK_TEST_WINDOW_SIZE": "%dx%d" % (shot["width"], shot["height"]),
        "TRELLICK_TEST_PAGE_SCRIPT": script,
    })
    try:
        done = app.wait_for(lambda r: r["kind"] == "script", "the page script of " + shot["name"], timeout=60)
        if "error" in done:
            fail("%s: the page script failed: %s" % (shot["name"], done["error"]))
        png = os.path.join(outdir, shot["name"] + ".png")
        full = os.path.join(root, "screen.png")
        subprocess.run(["import", "-window", "root", full], check=True)
        subprocess.run(["convert", full, "-crop", "%dx%d+0+0" % (shot["width"], shot["height"]), "+repage", png],
                       check=True)
        print("%s: %s" % (png, json.dumps(done["result"], ensure_ascii=False)), flush=True)
        return done["result"]
    finally:
        app.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    binary, outdir = sys.argv[1], sys.argv[2]
    pattern = sys.argv[3] if len(sys.argv) > 3 else ""
    if os.environ.get("TRELLICK_SHELL_TEST_INSIDE") != "1":
        env = dict(os.environ, TRELLICK_SHELL_TEST_INSIDE="1")
        sys.exit(subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", sys.executable,
                                 os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode)
    os.makedirs(outdir, exist_ok=True)
    for shot in shots():
        if pattern in shot["name"]:
            take(binary, shot, outdir)


if __name__ == "__main__":
    main()
