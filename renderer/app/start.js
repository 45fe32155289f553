// Start-up: wires every control, loads the version, the registry and the
// announcements, and exposes a few internals for tests. Last in the join, so
// every top-level name of the other files is set when it runs.

function installHandlers() {
  installToastHandlers();
  installActionHandlers();
  installSignInHandlers();
  installTransferHandlers();
  installProviderFormHandlers();
  installAnnouncementHandlers();
  installCardListHandlers();

  // The summary's room changes with the window; its tooltip follows.
  if (typeof ResizeObserver === "function") new ResizeObserver(updateSummaryTip).observe($("summary"));
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(updateSummaryTip);

  if (api && typeof api.onRegistryChanged === "function") {
    api.onRegistryChanged(function (payload) {
      // The answer of the running action carries the registry instead.
      if (state.busy) return;
      adoptRegistry(payload);
    });
  }
}

function init() {
  $("lang-select").value = I18N.get();
  I18N.apply();
  refreshApiFormModeCopy();
  applyViewMode();
  if (typeof api.getAnnouncements === "function") loadAnnouncements();
  var version = typeof api.getAppVersion === "function"
    ? call("getAppVersion").then(function (v) {
      return typeof v === "string" ? v : "";
    })
    : Promise.resolve("");
  return version.then(function (v) {
    if (v !== "") {
      $("app-version").textContent = "v" + v;
      $("app-version").classList.remove("hidden");
    }
    return call("getRegistry");
  }).then(function (answer) {
    if (answer.ok === true && isObject(answer.data)) {
      state.registry = answer.data;
      render();
      checkAllAccounts({ silent: true });
    } else {
      setSummary("");
      $("empty-state").classList.remove("hidden");
      $("account-list").classList.add("hidden");
      showToast(typeof answer.error === "string" && answer.error !== "" ? answer.error : "unknown error", "error");
    }
  });
}

document.body.classList.add("platform-" + api.platform);
state.viewMode = readStorage(VIEW_MODE_KEY) === "grid" ? "grid" : "list";
installHandlers();
init();

// For tests and the console; the page itself never reads these back.
window.trellickPage = {
  state: state,
  esc: esc,
  fmtReset: fmtReset,
  fmtAgo: fmtAgo,
  usageRow: usageRow,
  providerLabel: providerLabel,
  providerModelLabel: providerModelLabel,
  apiProviderKind: apiProviderKind,
  normalizeApiBaseUrl: normalizeApiBaseUrl,
  render: render,
  setBusy: setBusy,
  showToast: showToast,
  applyResult: applyResult,
  showConfirm: showConfirm,
  showChoice: showChoice,
  showPrompt: showPrompt
};
