"""The states that window_screens.py takes pictures of: the fixtures they
start from, the steps each runs in the page, and the host steps that drive
the real pointer and keyboard.

A state (see `state`) has a name, the language, the size and the view, and
optionally:
  registry    a function of the current time giving registry.json
  snapshots   account key -> stored credentials
  services    any of "probe", "upload", "download" (each held behind a gate
              until the picture is taken), "usage" (the usage service behind
              a proxy that holds every tunnel), "browser" (a system browser
              that opens nothing)
  keep_check  leave the start's account check as it answers, instead of one
              expired account
  shared      the export a share link serves before anything was uploaded
  share_refusal  a text the share service refuses every upload with
  steps       JavaScript run in the page after the common preparation; it
              ends by returning facts(...) once the picture is ready.
              Helpers: p (the page's test hooks), $, until, settled, click,
              openDialog, keepToasts, toast, report, rect, svc (the
              services' addresses) and facts
  host        a function of the Run (window_screens.py) that drives the
              pointer and the keyboard and takes the pictures itself
To add a state, append it in `states`.
"""
import base64
import json

import screen_services as services

LANGS = ("en", "zh", "ja")
SIZES = ((1068, 722), (620, 480))
SMALL = (620, 480)
BIG = (1068, 722)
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


def identity_auth(user, account_id):
    """Credentials whose identity token names the account: an import takes an
    entry only under the key its tokens carry, "<user>::<account id>"."""
    def segment(obj):
        return base64.urlsafe_b64encode(json.dumps(obj).encode()).decode().rstrip("=")
    claims = {"https://api.openai.com/auth": {"chatgpt_user_id": user, "chatgpt_account_id": account_id}}
    auth = opaque_auth(account_id)
    auth["tokens"] = dict(auth["tokens"], id_token="%s.%s.sig" % (segment({"alg": "none"}), segment(claims)))
    return auth


SNAPSHOTS = {"user-pro::acct-pro": opaque_auth("acct-pro"), "user-plus::acct-plus": opaque_auth("acct-plus")}


# An export as another installation shared it: the import's download.
SHARED_EXPORT = {
    "type": "trellick-accounts", "version": 1,
    "registry": {"accounts": [account("user-shared::acct-shared", "shared@example.com", plan="plus")]},
    "auths": {"user-shared::acct-shared": identity_auth("user-shared", "acct-shared")},
}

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

# No system browser: the banner keeps waiting and shows the sign-in's
# address to open by hand.
SIGN_IN_NO_BROWSER = r"""
click('login-btn');
await until(() => !$('login-link').classList.contains('hidden') && $('login-url').textContent !== '',
  'the banner with the address to open by hand');
""" + STILL

# No system browser for the Codex download: its link to open elsewhere.
DOWNLOAD_NO_BROWSER = r"""
click('download-codex-btn');
await until(() => !$('download-banner').classList.contains('hidden') && $('download-url').textContent !== '',
  'the download link to open by hand');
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


# An export of which only the first entry can be imported: the second has
# no credentials, the third is not an account at all.
SKIPPING_EXPORT = {
    "type": "trellick-accounts", "version": 1,
    "registry": {"accounts": [account("user-shared::acct-shared", "shared@example.com", plan="plus"),
                              account("user-bare::acct-bare", "bare@example.com", plan="plus"),
                              "not an account"]},
    "auths": {"user-shared::acct-shared": identity_auth("user-shared", "acct-shared")},
}

ACTIVE = "user-pro::acct-pro"
PROVIDER = "provider::gateway.example.com::5f2c"

# Facts of every outcome picture: the toast as it shows.
TOAST_FACTS = r"""
const toastFacts = () => {
  const el = $('toast');
  const r = el.getBoundingClientRect();
  const text = el.querySelector('.toast-message') || el;
  const range = document.createRange();
  range.selectNodeContents(text);
  return { toast: el.textContent, toastKind: el.className, toastInWindow: r.left >= 0 && r.right <= window.innerWidth &&
    r.top >= 0 && r.bottom <= window.innerHeight,
    toastLines: new Set([...range.getClientRects()].map((line) => Math.round(line.top))).size,
    toastScrolls: text.scrollHeight > text.clientHeight, toastCutSideways: text.scrollWidth > text.clientWidth };
};
keepToasts();
"""

# Refresh Usage where one of the three ChatGPT accounts answers HTTP 500.
# The window's usage checks cannot reach a service of this machine (the
# usage service is HTTPS only), so the bridge hands the page the answer the
# core gives for that check.
PARTIAL_REFRESH = TOAST_FACTS + r"""
window.trellick.checkAccounts = () => Promise.resolve({ ok: true, statuses: {
  'user-pro::acct-pro': { ok: true },
  'user-plus::acct-plus': { ok: false, error: 'Usage API returned HTTP 500' },
  'user-team::acct-team': { ok: true },
} });
click('refresh-btn');
await toast('warning');
await settled();
return facts(Object.assign(toastFacts(), { cardErrors: [...document.querySelectorAll('.account-card')]
  .filter((card) => card.querySelector('.check-error'))
  .map((card) => [card.dataset.key, card.querySelector('.check-error').textContent]) }));
"""

# Import from a share link whose export skips two of its three entries.
IMPORT_SKIPPED = TOAST_FACTS + r"""
await openDialog('import-btn', 'choice-overlay');
await openDialog('choice-secondary', 'prompt-overlay');
$('prompt-input').value = 'https://share.example.test/share/' + svc.shareId;
click('prompt-confirm');
await toast('info');
await settled();
return facts(Object.assign(toastFacts(), { cards: document.querySelectorAll('.account-card').length }));
"""

# Create Share Link for all accounts up to the dialog that shows the link.
SHARE_TO_LINK = r"""
await openDialog('export-btn', 'choice-overlay');
await openDialog('choice-secondary', 'modal-overlay');
await openDialog('modal-confirm', 'prompt-overlay');
click('prompt-confirm');
await until(() => $('prompt-overlay').classList.contains('visible') &&
  $('prompt-input').value.startsWith('https://share.example.test/'), 'the link dialog');
"""

LINK_FACTS = r"""
const linkFacts = () => {
  const input = $('prompt-input');
  return { icon: $('prompt-icon').className, message: $('prompt-message').textContent,
    buttons: [$('prompt-cancel').textContent, $('prompt-confirm').textContent],
    linkSelected: input.selectionStart === 0 && input.selectionEnd === input.value.length && document.activeElement === input,
    note: $('prompt-note').classList.contains('hidden') ? null : $('prompt-note').textContent };
};
"""

# The host's pointer enters the window first: without a window manager
# that is what gives the window the focus, and only a focused window draws
# the link's selection.
FOCUSED = r"""
report('ready');
await until(() => document.hasFocus(), 'the window to have the focus');
"""

DONE_DIALOG = LINK_FACTS + FOCUSED + SHARE_TO_LINK + "await settled(); return facts(linkFacts());"

# Copy Link with a clipboard that refuses every write, as a desktop without
# one does: the dialog stays with the link selected and says so.
CLIPBOARD_REFUSED = LINK_FACTS + r"""
const refuse = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
if (navigator.clipboard) navigator.clipboard.writeText = refuse;
""" + FOCUSED + SHARE_TO_LINK + r"""
click('prompt-confirm');
await until(() => !$('prompt-note').classList.contains('hidden'), 'the note that the copy failed');
await settled();
return facts(Object.assign(linkFacts(), { stillOpen: $('prompt-overlay').classList.contains('visible') }));
"""

# A share upload the service refuses with a long text: the error toast.
LONG_ERROR = TOAST_FACTS + r"""
await openDialog('export-btn', 'choice-overlay');
await openDialog('choice-secondary', 'modal-overlay');
await openDialog('modal-confirm', 'prompt-overlay');
click('prompt-confirm');
await toast('error');
await settled();
return facts(toastFacts());
"""
SERVICE_MAINTENANCE = ("The share service is in maintenance until 18:00 UTC: new uploads are refused while its "
                       "storage moves to another region. Links made before keep working and can still be "
                       "imported. Try again later, or export to a file and pass that on instead.")

# Remove the active account through its card's Remove and the dialog.
REMOVE_ACTIVE = TOAST_FACTS + r"""
await openDialog(() => document.querySelector('.account-card[data-key="ACTIVE"] .remove-btn').click(), 'modal-overlay');
click('modal-confirm');
await toast('success');
await settled();
return facts(Object.assign(toastFacts(), { active: p.state.registry.active_account_key }));
""".replace("ACTIVE", ACTIVE)

# The provider account's edit form is open when another copy of the app
# removes the account: the host rewrites registry.json without it.
EDIT_GONE = TOAST_FACTS + r"""
document.querySelector('.account-card[data-key="PROVIDER"] .edit-api-btn').click();
await until(() => !$('api-form').classList.contains('hidden'), 'the edit form');
report('editing');
await toast('warning');
await settled();
return facts(toastFacts());
""".replace("PROVIDER", PROVIDER)


# The export choice: what Create Share Link says it does.
OPEN_EXPORT = "click('export-btn'); await settled(); return facts({ share: $('choice-secondary-desc').textContent });"

# A danger dialog opened by the keyboard (so the focus shows): the host
# presses Enter, and the dialog opens on Cancel.
DANGER_OPEN = r"""
await until(() => $('modal-overlay').classList.contains('visible') && document.activeElement === $('modal-cancel'),
  'the danger dialog on Cancel');
await settled();
return facts({ confirm: $('modal-confirm').textContent, confirmClass: $('modal-confirm').className,
  focusVisible: document.activeElement.matches(':focus-visible') });
"""
DANGER_REMOVE = r"""
document.querySelectorAll('.account-card .remove-btn')[1].focus();
report('ready');
""" + DANGER_OPEN

# The share warning, reached by the keyboard through the export choice.
DANGER_SHARE = r"""
$('export-btn').focus();
report('ready');
await until(() => $('choice-overlay').classList.contains('visible') && document.activeElement === $('choice-primary'),
  'the export choice');
await settled();
report('choice');
""" + DANGER_OPEN


def host_danger(run):
    run.marker("ready")
    run.input.move(4, 4)  # the header's drag area: no tooltip there
    run.input.key("Return")
    run.wait_script()
    run.snap()


def host_share_warning(run):
    run.marker("ready")
    run.input.move(4, 4)
    run.input.key("Return")  # Export: the choice opens on Export to File
    run.marker("choice")
    run.input.key("Tab")  # to Create Share Link
    run.input.key("Return")
    run.wait_script()
    run.snap()


def host_edit_gone(run):
    run.marker("editing")
    fixture = four_accounts(run.now)
    fixture["accounts"] = [a for a in fixture["accounts"] if a["account_key"] != PROVIDER]
    run.write_registry(fixture)
    run.wait_script()
    run.snap()


# The language select, opened by the host with a real click: the open list
# is GTK's own pop-up, over the page.
LANG_LIST = r"""
report('select', rect('#lang-select'));
""" + STILL


def host_lang_list(run):
    point = run.marker("select")
    run.input.click(point["x"], point["y"])
    shown = run.until(services.menu_windows, "the open language list")
    run.wait_script()
    run.snap(facts=dict(run.result, menus=len(shown)))
    run.input.key("Escape")


def host_focus(run):
    run.marker("ready")
    run.input.move(4, 4)  # the header's drag area: no tooltip there
    run.wait_script()
    run.snap()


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
            "host": None, "shared": SHARED_EXPORT, "share_refusal": None}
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
        state("lang-list-en-620x480", "en", SMALL, steps=LANG_LIST, host=host_lang_list),
        state("lang-list-ja-1068x722", "ja", BIG, view="grid", steps=LANG_LIST, host=host_lang_list),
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
    ]
    # Without a system browser (no handler for web links is installed).
    for lang in LANGS:
        out.append(state("signin-no-browser-%s-620x480" % lang, lang, SMALL, steps=SIGN_IN_NO_BROWSER))
    out += [
        state("download-no-browser-en-1068x722", "en", BIG, steps=DOWNLOAD_NO_BROWSER),
        state("dialog-over-tooltip-en-1068x722", "en", BIG, services=("upload",), snapshots=SNAPSHOTS,
              steps=TOOLTIP_UNDER_DIALOG, host=host_tooltip),
    ]
    # What the page tells when work ends.
    out += [
        state("refresh-partial-en-1068x722", "en", BIG, steps=PARTIAL_REFRESH),
        state("refresh-partial-zh-620x480", "zh", SMALL, steps=PARTIAL_REFRESH),
        state("import-skipped-ja-1068x722", "ja", BIG, shared=SKIPPING_EXPORT, steps=IMPORT_SKIPPED),
        state("share-done-en-1068x722", "en", BIG, snapshots=SNAPSHOTS, steps=DONE_DIALOG,
              host=host_focus),
        state("share-done-ja-620x480", "ja", SMALL, snapshots=SNAPSHOTS, steps=DONE_DIALOG,
              host=host_focus),
        state("share-copy-refused-en-620x480", "en", SMALL, snapshots=SNAPSHOTS, steps=CLIPBOARD_REFUSED,
              host=host_focus),
        state("error-long-en-620x480", "en", SMALL, snapshots=SNAPSHOTS, share_refusal=SERVICE_MAINTENANCE,
              steps=LONG_ERROR),
        state("error-eight-lines-en-620x480", "en", SMALL, snapshots=SNAPSHOTS,
              share_refusal=SERVICE_MAINTENANCE + " " + SERVICE_MAINTENANCE, steps=LONG_ERROR),
        state("remove-active-en-1068x722", "en", BIG, steps=REMOVE_ACTIVE),
        state("edit-gone-zh-1068x722", "zh", BIG, steps=EDIT_GONE, host=host_edit_gone),
    ]
    # What the page promises, and where a dangerous question starts.
    for lang in LANGS:
        out.append(state("share-choice-%s-620x480" % lang, lang, SMALL, steps=OPEN_EXPORT))
    out += [
        state("danger-remove-en-1068x722", "en", BIG, steps=DANGER_REMOVE, host=host_danger),
        state("danger-share-ja-620x480", "ja", SMALL, steps=DANGER_SHARE, host=host_share_warning),
    ]
    return out
