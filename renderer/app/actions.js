// The actions of the header and the cards: refreshing usage, the view mode,
// switching, removing and testing accounts, the Codex download and the
// language. Sign-in, the provider form and the transfer flows have files of
// their own.

var VIEW_MODE_KEY = "trellick-view-mode";

// ---------------------------------------------------------- account check

// A status that did not change stays the same object, so its card is not
// looked at again (see cardStamp).
function applyStatuses(statuses) {
  if (!isObject(statuses)) return;
  Object.keys(statuses).forEach(function (key) {
    var entry = isObject(statuses[key]) ? statuses[key] : {};
    var status = {
      expired: entry.expired === true,
      error: entry.ok === true ? null : typeof entry.error === "string" ? entry.error : null
    };
    var before = statusOf(key);
    if (!before || before.expired !== status.expired || before.error !== status.error) {
      state.accountStatuses[key] = status;
    }
  });
}

function checkAllAccounts(options) {
  var silent = !!(options && options.silent);
  return call("checkAccounts").then(function (answer) {
    if (answer.ok !== true) {
      if (!silent) {
        var err = typeof answer.error === "string" && answer.error !== "" ? answer.error : t("toast.checkFailed");
        showToast(err, "error");
      }
      return;
    }
    applyStatuses(answer.statuses);
    if (isObject(answer.registry) && answer.registry.ok === true && isObject(answer.registry.data)) {
      state.registry = answer.registry.data;
    }
    render();
    if (!silent) showCheckOutcome(answer.statuses);
  });
}

// ------------------------------------------------------------ view mode

function applyViewMode() {
  var grid = state.viewMode === "grid";
  $("account-list").classList.toggle("grid-view", grid);
  regroupCards();
  $("view-list-btn").classList.toggle("active", !grid);
  $("view-grid-btn").classList.toggle("active", grid);
  $("view-list-btn").setAttribute("aria-pressed", String(!grid));
  $("view-grid-btn").setAttribute("aria-pressed", String(grid));
}

function setViewMode(mode) {
  if (mode !== "list" && mode !== "grid") return;
  if (mode === state.viewMode) return;
  writeStorage(VIEW_MODE_KEY, mode);
  state.viewMode = mode;
  applyViewMode();
}

function onCardClick(e) {
  if (state.busy) return;
  var card = e.target.closest ? e.target.closest(".account-card") : null;
  if (!card || !$("account-list").contains(card)) return;
  var button = e.target.closest("button");
  if (!button || !card.contains(button)) return;
  var key = card.getAttribute("data-key");
  var email = card.getAttribute("data-email");

  if (button.classList.contains("edit-api-btn")) {
    var account = findAccount(key);
    if (!account || !isObject(account.provider)) {
      showToast(t("toast.providerNotFound"), "error");
      return;
    }
    openApiFormForEdit(account);
  } else if (button.classList.contains("test-api-btn")) {
    state.providerTestStatuses[key] = { state: "pending", message: t("api.testing") };
    render();
    // The redraw put a new Test button in place of the one pressed.
    withWork(cardButton(key, "test-api-btn"), function () {
      return call("testProviderAccount", key).then(function (answer) {
        var message;
        if (answer.ok === true) {
          message = t("api.ok", { status: answer.status });
          state.providerTestStatuses[key] = { state: "success", message: message };
          showToast(message, "success");
        } else {
          message = "✕ " + errorOr(answer, "toast.checkFailed");
          state.providerTestStatuses[key] = { state: "error", message: message };
          showToast(message, "error");
        }
        render();
      });
    });
  } else if (button.classList.contains("refresh-one-btn")) {
    withWork(button, function () {
      button.disabled = true;
      button.classList.add("spin");
      return call("refreshAccountUsage", key).then(function (answer) {
        // The spinning button is redrawn, whatever the answer changed.
        invalidateCard(key);
        state.accountStatuses[key] = {
          expired: answer.expired === true,
          error: answer.ok === true ? null : typeof answer.error === "string" ? answer.error : null
        };
        applyResult(answer, t("toast.usageRefreshedFor", { email: email }));
        render();
      });
    });
  } else if (button.classList.contains("export-one-btn")) {
    // Found again when the upload starts: the card may have been redrawn
    // while its dialogs were open.
    runExportFlow({
      accountKey: key, email: email, control: function () {
        return cardButton(key, "export-one-btn");
      }
    });
  } else if (button.classList.contains("switch-btn")) {
    // Codex cannot use a sign-in the last check found expired: the switch
    // still happens, but the user is told it needs a new sign-in.
    var expired = hasOwn.call(state.accountStatuses, key) && state.accountStatuses[key].expired === true;
    withBusy(function () {
      return call("switchAccount", key).then(function (answer) {
        applyResult(answer, expired ? null : t("toast.switched", { email: email }));
        if (expired && isObject(answer) && answer.ok === true) {
          showToast(t("toast.switchedExpired", { email: email }), "warning");
        }
      });
    });
  } else if (button.classList.contains("remove-btn")) {
    showConfirm({
      title: t("confirm.removeTitle", { email: email }),
      message: t("confirm.removeMessage"),
      confirmLabel: t("confirm.remove"),
      danger: true
    }).then(function (confirmed) {
      if (!confirmed || state.busy) return;
      var wasActive = !!state.registry && state.registry.active_account_key === key;
      return withBusy(function () {
        return call("removeAccount", key).then(function (answer) {
          applyResult(answer, removedToastMessage(email, wasActive, answer));
        });
      });
    });
  }
}

function cardButton(key, cls) {
  var cards = $("account-list").querySelectorAll(".account-card");
  for (var i = 0; i < cards.length; i++) {
    if (cards[i].getAttribute("data-key") === key) return cards[i].querySelector("." + cls);
  }
  return null;
}

function refreshAll() {
  // Without accounts there is nothing to refresh, and nothing to report.
  if (state.busy || accountsOf(state.registry).length === 0) return;
  var button = $("refresh-btn");
  withWork(button, function () {
    button.classList.add("spin");
    return checkAllAccounts({ silent: false });
  }).then(function () {
    button.classList.remove("spin");
  });
}

function openCodexDownload() {
  if (state.busy) return;
  call("openCodexDownload").then(function (answer) {
    if (answer.ok !== false) {
      $("download-banner").classList.add("hidden");
      return;
    }
    showToast(errorOr(answer, "toast.openCodexDownloadFailed"), "error");
    // No browser could be opened: the link, to open elsewhere.
    if (typeof answer.url === "string" && answer.url !== "") {
      $("download-url").textContent = answer.url;
      $("download-banner").classList.remove("hidden");
    }
  });
}

function changeLanguage() {
  I18N.set($("lang-select").value);
  refreshApiFormModeCopy();
  render();
  loadAnnouncements();
}

// Add API tells assistive technology whether the form it opens is open,
// however the form was opened or closed.
function watchApiFormOpen() {
  var form = $("api-form");
  var sync = function () {
    $("add-api-btn").setAttribute("aria-expanded", String(!form.classList.contains("hidden")));
  };
  sync();
  if (typeof MutationObserver === "function") {
    new MutationObserver(sync).observe(form, { attributes: true, attributeFilter: ["class"] });
  }
}

function installActionHandlers() {
  watchApiFormOpen();
  $("account-list").addEventListener("click", onCardClick);
  $("refresh-btn").addEventListener("click", refreshAll);
  $("download-codex-btn").addEventListener("click", openCodexDownload);
  $("empty-download-codex-btn").addEventListener("click", openCodexDownload);
  $("download-copy-btn").addEventListener("click", function () {
    copyShownLink($("download-url"));
  });
  $("download-close-btn").addEventListener("click", function () {
    $("download-banner").classList.add("hidden");
  });
  $("lang-select").addEventListener("change", changeLanguage);
  $("view-list-btn").addEventListener("click", function () {
    setViewMode("list");
  });
  $("view-grid-btn").addEventListener("click", function () {
    setViewMode("grid");
  });
}
