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

function esc(value) {
  if (value === undefined || value === null) return "";
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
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

function findAccount(key) {
  var accounts = accountsOf(state.registry);
  for (var i = 0; i < accounts.length; i++) {
    if (accounts[i].account_key === key) return accounts[i];
  }
  return null;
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

function disableListButtons(value) {
  var buttons = $("account-list").querySelectorAll("button");
  for (var i = 0; i < buttons.length; i++) buttons[i].disabled = value;
}

function setBusy(value) {
  state.busy = !!value;
  BUSY_CONTROLS.forEach(function (id) {
    var el = $(id);
    if (el) el.disabled = state.busy;
  });
  disableListButtons(state.busy);
}

// Runs one action with the busy flag held; the flag is cleared however the
// action ends.
function withBusy(work) {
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
      return value;
    },
    function (err) {
      setBusy(false);
      showToast(rejectionText(err) || "unknown error", "error");
    }
  );
}

function showToast(message, kind) {
  var el = $("toast");
  if (state.toastTimer) clearTimeout(state.toastTimer);
  el.textContent = message === undefined || message === null ? "" : String(message);
  el.className = "toast";
  void el.offsetWidth; // replay the slide-in
  el.className = "toast " + (kind || "info");
  state.toastTimer = setTimeout(function () {
    el.classList.add("hidden");
    state.toastTimer = null;
  }, 3500);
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
