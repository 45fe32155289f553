// The browser sign-in: the banner while it runs, and cancelling it.

function startBrowserLogin() {
  if (state.busy) return;
  withBusy(function () {
    var listed = listedKeys();
    $("login-banner").classList.remove("hidden");
    // The wait has one way out, and the keyboard starts there.
    $("login-cancel-btn").focus();
    return call("loginStart").then(function (answer) {
      $("login-banner").classList.add("hidden");
      applyResult(answer, t(updatedListed(listed, answer) ? "toast.accountUpdated" : "toast.accountAdded"));
    });
  }).then(function () {
    $("login-banner").classList.add("hidden");
  });
}

function cancelBrowserLogin() {
  call("loginCancel");
}

function installSignInHandlers() {
  $("login-btn").addEventListener("click", startBrowserLogin);
  $("empty-login-btn").addEventListener("click", startBrowserLogin);
  $("login-cancel-btn").addEventListener("click", cancelBrowserLogin);
}
