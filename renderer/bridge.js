// The page's one door to the desktop shell: window.trellick, one method per
// core command and one each for the events "registry-changed" and
// "login-url". Arguments pass through as they are; the shell's promises come
// back unchanged.
(function () {
  "use strict";
  if (window.trellick) return;

  var shell = window.__SHELL__;
  if (!shell || !shell.core || typeof shell.core.invoke !== "function" ||
      !shell.event || typeof shell.event.listen !== "function") {
    throw new Error("Trellick requires the desktop shell's runtime (window.__SHELL__ is missing).");
  }
  var invoke = shell.core.invoke;
  var listen = shell.event.listen;

  // Calls callback with each payload of the event until the returned
  // disposer runs, also when it runs before the listener is in place.
  function subscribe(name, callback) {
    var disposed = false;
    var stop = null;
    listen(name, function (event) {
      if (!disposed) callback(event.payload);
    }).then(function (unlisten) {
      if (disposed) unlisten();
      else stop = unlisten;
    }, function () {});
    return function () {
      disposed = true;
      if (stop) stop();
    };
  }

  function detectPlatform() {
    var text = (navigator.platform || navigator.userAgent || "").toLowerCase();
    if (text.indexOf("mac") !== -1) return "darwin";
    if (text.indexOf("win") !== -1) return "win32";
    return "linux";
  }

  window.trellick = {
    platform: detectPlatform(),
    getAppVersion: function () { return invoke("get_app_version"); },
    getRegistry: function () { return invoke("get_registry"); },
    getAnnouncements: function (opts) { return invoke("get_announcements", { opts: opts }); },
    openAnnouncementUrl: function (url) { return invoke("open_announcement_url", { url: url }); },
    openCodexDownload: function () { return invoke("open_codex_download"); },
    switchAccount: function (accountKey) {
      return invoke("switch_account", { accountKey: accountKey });
    },
    checkAccounts: function () { return invoke("check_accounts"); },
    refreshAccountUsage: function (accountKey) {
      return invoke("refresh_account_usage", { accountKey: accountKey });
    },
    loginStart: function () { return invoke("login_start"); },
    loginApi: function (opts) { return invoke("login_api", { opts: opts }); },
    testApiEndpoint: function (opts) { return invoke("test_api_endpoint", { opts: opts }); },
    testProviderAccount: function (accountKey, opts) {
      if (opts === undefined) return invoke("test_provider_account", { accountKey: accountKey });
      return invoke("test_provider_account", { accountKey: accountKey, opts: opts });
    },
    updateProviderAccount: function (accountKey, opts) {
      return invoke("update_provider_account", { accountKey: accountKey, opts: opts });
    },
    loginCancel: function () { return invoke("login_cancel"); },
    removeAccount: function (accountKey) {
      return invoke("remove_account", { accountKey: accountKey });
    },
    exportAccounts: function (opts) { return invoke("export_accounts", { opts: opts }); },
    exportAccountsShare: function (opts) {
      return invoke("export_accounts_share", { opts: opts });
    },
    importAccounts: function () { return invoke("import_accounts"); },
    importAccountsFromUrl: function (opts) {
      return invoke("import_accounts_from_url", { opts: opts });
    },
    onRegistryChanged: function (callback) { return subscribe("registry-changed", callback); },
    // {url}: the sign-in page the system browser could not be opened on.
    onLoginUrl: function (callback) { return subscribe("login-url", callback); }
  };
})();
