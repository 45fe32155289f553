// The browser sign-in: the banner while it runs, and cancelling it. Without
// a browser on this machine the core sends the sign-in page's address, and
// the banner gives it to the user to open elsewhere.

// True from Add Account until login_start answers: only then is an address
// the core sends this page's own sign-in.
var signInWaiting = false;

function loginText() {
  return $("login-banner").querySelector(".login-text");
}

function resetLoginBanner() {
  var text = loginText();
  text.setAttribute("data-i18n", "login.waiting");
  text.textContent = t("login.waiting");
  $("login-url").textContent = "";
  $("login-link").classList.add("hidden");
}

function startBrowserLogin() {
  if (state.busy) return;
  withBusy(function () {
    var listed = listedKeys();
    resetLoginBanner();
    signInWaiting = true;
    $("login-banner").classList.remove("hidden");
    // The wait has one way out, and the keyboard starts there.
    $("login-cancel-btn").focus();
    return call("loginStart").then(function (answer) {
      signInWaiting = false;
      $("login-banner").classList.add("hidden");
      applyResult(answer, t(updatedListed(listed, answer) ? "toast.accountUpdated" : "toast.accountAdded"));
    });
  }).then(function () {
    signInWaiting = false;
    $("login-banner").classList.add("hidden");
  });
}

// The browser could not be opened: the sign-in still waits, for the
// address opened by hand.
function showLoginUrl(payload) {
  if (!signInWaiting || !isObject(payload) || typeof payload.url !== "string" || payload.url === "") return;
  var text = loginText();
  // The key goes with the text, so a change of language keeps it.
  text.setAttribute("data-i18n", "login.noBrowser");
  text.textContent = t("login.noBrowser");
  $("login-url").textContent = payload.url;
  $("login-link").classList.remove("hidden");
}

function cancelBrowserLogin() {
  call("loginCancel");
}

// Copies an address shown for opening by hand; when the clipboard refuses,
// the address is selected instead, to be copied by hand.
function copyShownLink(urlElement) {
  var url = urlElement.textContent;
  copyToClipboard(url).then(function () {
    showToast(t("toast.linkCopied"), "success");
  }, function () {
    var range = document.createRange();
    range.selectNodeContents(urlElement);
    var selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    showToast(t("toast.linkCopyFailed"), "info");
  });
}

function installSignInHandlers() {
  $("login-btn").addEventListener("click", startBrowserLogin);
  $("empty-login-btn").addEventListener("click", startBrowserLogin);
  $("login-cancel-btn").addEventListener("click", cancelBrowserLogin);
  $("login-copy-btn").addEventListener("click", function () {
    copyShownLink($("login-url"));
  });
  if (api && typeof api.onLoginUrl === "function") api.onLoginUrl(showLoginUrl);
}
