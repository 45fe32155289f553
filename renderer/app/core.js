// The page logic's common ground: the bridge object, the one state object,
// small helpers, the call wrapper every command goes through, the busy flag
// and the toast. Everything the page shows comes from the core through
// window.trellick; the page keeps only two preferences of its own.
//
// The files of renderer/app/ are served as one script, /renderer/app.js:
// joined in the order of sources.txt inside one strict-mode function scope,
// so a name declared at the top of one file is seen by all of them, and may
// be declared in one file only (the packer refuses a second declaration).

var api = window.trellick;

var state = {
  // The registry as the core last sent it. Registries are read, never
  // changed: the shell hands on an account that did not change as the very
  // object of the registry before.
  registry: null,
  busy: false,
  accountStatuses: {},
  providerTestStatuses: {},
  announcements: [],
  toastTimer: null,
  viewMode: "list",
  editingProviderKey: null
};

var hasOwn = Object.prototype.hasOwnProperty;

function $(id) {
  return document.getElementById(id);
}

// ---------------------------------------------------------------- helpers

var MARKUP_CHARS = /[&<>"']/;

function esc(value) {
  if (value === undefined || value === null) return "";
  var s = String(value);
  // Most texts hold none of these; a list of thousands of cards escapes
  // tens of thousands of texts.
  if (!MARKUP_CHARS.test(s)) return s;
  return s
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Two JSON values are equal: the same members with equal values, in any
// order of the keys.
function sameJson(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  var isArray = Array.isArray(a);
  if (isArray !== Array.isArray(b)) return false;
  if (isArray) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) {
      if (!sameJson(a[i], b[i])) return false;
    }
    return true;
  }
  var count = 0;
  for (var key in a) {
    if (!hasOwn.call(a, key)) continue;
    if (!hasOwn.call(b, key) || !sameJson(a[key], b[key])) return false;
    count++;
  }
  for (key in b) {
    if (hasOwn.call(b, key)) count--;
  }
  return count === 0;
}

function text(value) {
  return typeof value === "string" ? value : "";
}

// Only finite numbers count; anything else (text, NaN, Infinity) is absent.
function finiteNumber(value) {
  return typeof value === "number" && isFinite(value) ? value : null;
}

function readStorage(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function writeStorage(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (e) {
    // Without storage the preference lasts until the page reloads.
  }
}

function rejectionText(err) {
  if (err === undefined || err === null) return "";
  if (typeof err === "string") return err;
  if (typeof err.message === "string") return err.message;
  try {
    return String(err);
  } catch (e) {
    return "";
  }
}

// A call the shell rejects becomes an ordinary failed answer, so every flow
// has one shape to handle and always reaches the end that clears busy.
function call(method) {
  var args = Array.prototype.slice.call(arguments, 1);
  var fn = api && api[method];
  if (typeof fn !== "function") {
    return Promise.resolve({ ok: false, error: method + " is not available" });
  }
  var promise;
  try {
    promise = Promise.resolve(fn.apply(api, args));
  } catch (err) {
    promise = Promise.reject(err);
  }
  return promise.then(
    function (answer) {
      return answer === undefined || answer === null ? {} : answer;
    },
    function (err) {
      return { ok: false, error: rejectionText(err) };
    }
  );
}

function accountsOf(registry) {
  if (!isObject(registry) || !Array.isArray(registry.accounts)) return [];
  return registry.accounts.filter(isObject);
}

function accountIn(registry, key) {
  var accounts = accountsOf(registry);
  for (var i = 0; i < accounts.length; i++) {
    if (accounts[i].account_key === key) return accounts[i];
  }
  return null;
}

function findAccount(key) {
  return accountIn(state.registry, key);
}

function errorOr(answer, fallbackKey) {
  return typeof answer.error === "string" && answer.error !== "" ? answer.error : t(fallbackKey);
}

// ------------------------------------------------------------ busy, toast

var BUSY_CONTROLS = [
  "refresh-btn", "login-btn", "empty-login-btn", "empty-import-btn", "empty-download-codex-btn",
  "add-api-btn", "download-codex-btn", "import-btn", "export-btn", "api-form-save",
  "api-form-test", "api-form-cancel"
];

function setBusy(value) {
  state.busy = !!value;
  BUSY_CONTROLS.forEach(function (id) {
    var el = $(id);
    if (el) el.disabled = state.busy;
  });
  setCardsBusy(state.busy);
}

// ------------------------------------------------------------------ focus

var CARD_BUTTON_CLASSES = [
  "test-api-btn", "refresh-one-btn", "edit-api-btn", "export-one-btn", "switch-btn", "remove-btn"
];

function canFocus(el) {
  return !!el && el.isConnected && !el.disabled && el.getClientRects().length > 0;
}

// Where the keyboard focus is, remembered so that it can come back after a
// dialog or an action: the element itself, and for a card's button also the
// card and the kind of button, because a redraw replaces every card.
function focusMemo() {
  var el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return null;
  var memo = { el: el, key: null, cls: null };
  var card = el.closest ? el.closest(".account-card") : null;
  if (card && $("account-list").contains(card)) {
    memo.key = card.getAttribute("data-key");
    memo.cls = CARD_BUTTON_CLASSES.filter(function (c) {
      return el.classList.contains(c);
    })[0] || null;
  }
  return memo;
}

function focusLost() {
  var el = document.activeElement;
  return !el || el === document.body || el === document.documentElement || !canFocus(el);
}

// Puts the focus back where the memo says: the same control, else the same
// button of the same card after a redraw, else the account list (the card
// is gone, or lost that button), else the empty state's first choice. Unless
// forced, it only acts when the focus was lost (on the page body or on a
// control that went away or was disabled), so it never takes the focus from
// where the user has moved it meanwhile.
function returnFocus(memo, force) {
  if (!memo || (!force && !focusLost())) return;
  var target = memo.el;
  if (!canFocus(target) && memo.key !== null) {
    target = null;
    var card = cardElement(memo.key);
    var same = card && memo.cls ? card.querySelector("." + memo.cls) : null;
    if (canFocus(same)) target = same;
    if (target === null) target = canFocus($("account-list")) ? $("account-list") : $("empty-login-btn");
  }
  if (canFocus(target)) target.focus({ preventScroll: target === $("account-list") });
}

// Runs one action with the busy flag held; the flag is cleared however the
// action ends, and the focus that the disabled controls dropped comes back.
function withBusy(work) {
  var memo = focusMemo();
  setBusy(true);
  var done;
  try {
    done = Promise.resolve(work());
  } catch (err) {
    done = Promise.reject(err);
  }
  return done.then(
    function (value) {
      setBusy(false);
      returnFocus(memo, false);
      return value;
    },
    function (err) {
      setBusy(false);
      returnFocus(memo, false);
      showToast(rejectionText(err) || "unknown error", "error");
    }
  );
}

// Long work (a probe, an upload, an import, a usage refresh) shows on the
// control that started it: a spinner, aria-busy, and its full strength while
// every other control is disabled; the control is brought into view, so
// that at the smallest window the sign of the work is not out of sight.
function setWorking(control, on) {
  if (!control) return;
  control.classList.toggle("working", on);
  if (on) {
    control.setAttribute("aria-busy", "true");
    if (control.scrollIntoView) control.scrollIntoView({ block: "nearest" });
  } else {
    control.removeAttribute("aria-busy");
  }
}

// withBusy for such work; the control's sign goes however the work ends.
// `control` is the element, or a function that finds it when the work starts.
function withWork(control, work) {
  if (typeof control === "function") control = control();
  setWorking(control, true);
  return withBusy(work).then(function (value) {
    setWorking(control, false);
    return value;
  });
}

// How long a toast stays. A text that reports a fault (an error, or a
// warning that names what failed) takes longer to read than a confirmation,
// so it stays longer, and a long text longer still, by its length. While the
// pointer rests on it or the keyboard is in it, it stays; its close button
// or Escape dismisses it at once.
var TOAST_MS = 3500;
var TOAST_FAULT_MS = 10000;
var TOAST_MS_PER_CHAR = 60;

function isFaultToast(kind) {
  return kind === "error" || kind === "warning";
}

var toastParts = null;

// The toast holds its message and a close button; a press on the message
// selects or scrolls it and leaves it up.
function toastElements() {
  if (toastParts !== null) return toastParts;
  var message = document.createElement("span");
  message.className = "toast-message";
  var close = document.createElement("button");
  close.type = "button";
  close.className = "toast-close";
  close.innerHTML = '<svg class="icon" width="12" height="12" viewBox="0 0 24 24" aria-hidden="true">' +
    '<path d="M6 6l12 12M18 6 6 18"/></svg>';
  toastParts = { message: message, close: close, hideAfter: 0, returnTo: null };
  return toastParts;
}

function toastHeld() {
  var el = $("toast");
  return el.matches(":hover") || el.contains(document.activeElement);
}

function scheduleToastHide() {
  if (state.toastTimer) clearTimeout(state.toastTimer);
  state.toastTimer = setTimeout(function () {
    state.toastTimer = null;
    if (!toastHeld()) hideToast();
  }, toastElements().hideAfter);
}

function hideToast() {
  if (state.toastTimer) clearTimeout(state.toastTimer);
  state.toastTimer = null;
  var el = $("toast");
  var parts = toastElements();
  var hadFocus = el.contains(document.activeElement);
  el.classList.add("hidden");
  // The keyboard goes back to where it came from.
  if (hadFocus) {
    var back = parts.returnTo;
    if (canFocus(back)) back.focus();
    else if (canFocus($("account-list"))) $("account-list").focus({ preventScroll: true });
  }
  parts.returnTo = null;
}

// A toast that is already up slides in again for its new message. The
// animations are restarted where they stand: reading a layout value to
// restart them would lay out the whole page at once, thousands of cards
// included, just after a redraw.
function replaySlideIn(el) {
  if (typeof el.getAnimations !== "function") {
    el.classList.remove("toast");
    void el.offsetWidth;
    el.classList.add("toast");
    return;
  }
  el.getAnimations().forEach(function (animation) {
    animation.cancel();
    animation.play();
  });
}

// The toast is a live region: assistive technology reads each message, an
// error or a warning at once, anything else when the user is idle.
function showToast(message, kind) {
  var el = $("toast");
  var parts = toastElements();
  var k = kind || "info";
  var urgent = isFaultToast(k);
  var textValue = message === undefined || message === null ? "" : String(message);
  el.setAttribute("role", urgent ? "alert" : "status");
  el.setAttribute("aria-live", urgent ? "assertive" : "polite");
  el.className = "toast " + k;
  parts.message.textContent = textValue;
  parts.close.setAttribute("aria-label", t("btn.close"));
  parts.close.title = t("btn.close");
  // Put in once: the close button keeps the keyboard focus when a new
  // message replaces the one shown.
  if (parts.close.parentNode !== el) el.replaceChildren(parts.message, parts.close);
  replaySlideIn(el);
  parts.message.scrollTop = 0;
  parts.hideAfter = Math.max(urgent ? TOAST_FAULT_MS : TOAST_MS, textValue.length * TOAST_MS_PER_CHAR);
  scheduleToastHide();
}

// The close button or Escape dismisses the toast. Escape that a dialog or
// the provider form has already answered is theirs alone. A toast whose time
// is up while the pointer or the keyboard is on it goes when they leave.
function installToastHandlers() {
  var el = $("toast");
  var parts = toastElements();
  parts.close.addEventListener("click", hideToast);
  el.addEventListener("focusin", function (e) {
    if (parts.returnTo === null && e.relatedTarget && !el.contains(e.relatedTarget)) parts.returnTo = e.relatedTarget;
  });
  var leave = function () {
    if (!el.classList.contains("hidden") && state.toastTimer === null && !toastHeld()) hideToast();
  };
  el.addEventListener("mouseleave", leave);
  el.addEventListener("focusout", function (e) {
    if (!el.contains(e.relatedTarget)) leave();
  });
  document.addEventListener("keydown", function (e) {
    if (e.key !== "Escape" || e.defaultPrevented || el.classList.contains("hidden")) return;
    hideToast();
  });
}

function applyResult(result, successMsg) {
  var r = isObject(result) ? result : {};
  if (isObject(r.registry)) adoptRegistry(r.registry);
  if (r.ok === true) {
    if (successMsg) showToast(successMsg, "success");
    return;
  }
  if (r.cancelled === true) return;
  var message = typeof r.error === "string" && r.error !== "" ? r.error : "unknown error";
  message = message.trim().split(/\r?\n|\r/)[0];
  showToast(message, "error");
}
