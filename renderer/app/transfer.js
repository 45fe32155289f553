// Moving accounts in and out: export to a file or to a share link, import
// from a file, a Sub2API export or a share link.

// The share host is the core's; the asset packer fills it in.
var SHARE_LINK_PLACEHOLDER = "https://@@kShareLinkHost@@/share/...";

function exportToastMessage(answer, label) {
  var missing = Array.isArray(answer.missing) ? answer.missing : [];
  if (answer.scope === "single" && label !== "") return t("toast.exportedFor", { email: label });
  if (missing.length > 0) return t("toast.exportedPartial", { count: answer.exported, missing: missing.length });
  return t("toast.exported", { count: answer.exported });
}

function runExportFlow(opts) {
  if (state.busy) return Promise.resolve();
  var o = opts || {};
  var accountKey = o.accountKey === undefined ? null : o.accountKey;
  var isSingle = accountKey !== null && accountKey !== undefined;
  var label = text(o.email) || text(accountKey) || "";
  var control = o.control || null;
  return showChoice({
    title: isSingle ? t("confirm.exportTitleOne", { email: label }) : t("confirm.exportTitle"),
    message: isSingle ? t("confirm.exportMessageOne") : t("confirm.exportMessage"),
    primaryLabel: t("confirm.exportFile"),
    primaryDescription: isSingle ? t("confirm.exportFileDescOne") : t("confirm.exportFileDesc"),
    secondaryLabel: t("confirm.exportShare"),
    secondaryDescription: isSingle ? t("confirm.exportShareDescOne") : t("confirm.exportShareDesc")
  }).then(function (choice) {
    if (choice === "primary") return exportToFile(isSingle, accountKey, label);
    if (choice === "secondary") return exportShare(isSingle, accountKey, label, control);
  });
}

function exportToFile(isSingle, accountKey, label) {
  return withBusy(function () {
    return isSingle ? call("exportAccounts", { accountKey: accountKey }) : call("exportAccounts");
  }).then(function (answer) {
    if (!answer || answer.cancelled === true) return;
    if (answer.ok !== true) {
      showToast(errorOr(answer, "toast.exportFailed"), "error");
      return;
    }
    var missing = Array.isArray(answer.missing) && answer.missing.length > 0;
    showToast(exportToastMessage(answer, label), missing ? "info" : "success");
  });
}

function exportShare(isSingle, accountKey, label, control) {
  return showConfirm({
    title: t("confirm.exportShareWarnTitle"),
    message: isSingle ? t("confirm.exportShareWarnMessageOne", { email: label }) : t("confirm.exportShareWarnMessage"),
    confirmLabel: t("confirm.exportShareContinue"),
    danger: true
  }).then(function (confirmed) {
    if (!confirmed) return null;
    return showPrompt({
      title: t("confirm.exportShareNoteTitle"),
      message: isSingle ? t("confirm.exportShareNoteMessageOne") : t("confirm.exportShareNoteMessage"),
      label: t("confirm.exportShareNoteLabel"),
      confirmLabel: t("confirm.exportShareCreate"),
      placeholder: t("confirm.exportShareNotePlaceholder")
    });
  }).then(function (note) {
    if (note === null || note === undefined) return;
    var request = { note: note === "" ? null : note, ttlDays: 7 };
    if (isSingle) request.accountKey = accountKey;
    return withWork(control, function () {
      return call("exportAccountsShare", request);
    }).then(function (answer) {
      if (!answer) return;
      if (answer.ok !== true) {
        showToast(errorOr(answer, "toast.exportShareFailed"), "error");
        return;
      }
      var shareUrl = text(answer.shareUrl);
      var expires = localTimeText(answer.expiresAt);
      return showPrompt({
        title: t("confirm.exportShareDoneTitle"),
        message: isSingle
          ? t("confirm.exportShareDoneMessageOne", { email: label, expires: expires })
          : t("confirm.exportShareDoneMessage", { count: answer.exported, expires: expires }),
        label: t("confirm.exportShareLinkLabel"),
        confirmLabel: t("confirm.exportShareCopy"),
        // The link exists whatever is pressed: nothing is undone here.
        cancelLabel: t("btn.close"),
        icon: "success",
        initialValue: shareUrl,
        // The service's link is copied, not the field's text. A clipboard
        // that refuses it keeps the dialog open with the link selected:
        // closed, the link would be shown nowhere again.
        onConfirm: function (value) {
          if (value === "") return null;
          return copyToClipboard(shareUrl).then(function () {
            return null;
          }, function () {
            return t("confirm.exportShareCopyFailed");
          });
        }
      }).then(function (value) {
        showToast(t(value ? "toast.exportShareCopied" : "toast.exportShareCreated"), "success");
      });
    });
  });
}

function copyToClipboard(value) {
  try {
    return navigator.clipboard && navigator.clipboard.writeText
      ? Promise.resolve(navigator.clipboard.writeText(value))
      : Promise.reject(new Error("no clipboard"));
  } catch (err) {
    return Promise.reject(err);
  }
}

// The share service gives the expiry as an ISO 8601 time: it is shown as a
// date and time of this computer's zone, in the page's language. A text that
// is not such a time is shown as given.
var DATE_LOCALES = { en: "en", zh: "zh-CN", ja: "ja-JP" };

function localTimeText(value) {
  var given = text(value);
  if (!/^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/.test(given)) return given;
  var ms = Date.parse(given);
  if (!isFinite(ms)) return given;
  try {
    return new Intl.DateTimeFormat(DATE_LOCALES[I18N.get()] || "en", { dateStyle: "medium", timeStyle: "short" })
      .format(new Date(ms));
  } catch (e) {
    return given;
  }
}

function applyImportResult(answer) {
  if (!answer || answer.cancelled === true) return;
  if (answer.ok !== true) {
    showToast(errorOr(answer, "toast.importFailed"), "error");
    return;
  }
  adoptRegistry(answer.registry);
  var skipped = finiteNumber(answer.skipped);
  showToast(importToastMessage(answer), skipped !== null && skipped > 0 ? "info" : "success");
  checkAllAccounts({ silent: true });
}

function runImportFlow(control) {
  if (state.busy) return Promise.resolve();
  return showChoice({
    title: t("confirm.importTitle"),
    message: t("confirm.importMessage"),
    primaryLabel: t("confirm.import"),
    primaryDescription: t("confirm.importDesc"),
    tertiaryLabel: t("confirm.importSub2Api"),
    tertiaryDescription: t("confirm.importSub2ApiDesc"),
    secondaryLabel: t("confirm.importLink"),
    secondaryDescription: t("confirm.importLinkDesc")
  }).then(function (choice) {
    if (choice === "secondary") {
      return showPrompt({
        title: t("confirm.importLinkTitle"),
        message: t("confirm.importLinkMessage"),
        label: t("confirm.importLinkLabel"),
        confirmLabel: t("confirm.importLinkContinue"),
        placeholder: SHARE_LINK_PLACEHOLDER
      }).then(function (url) {
        if (!url) return;
        return withWork(control, function () {
          return call("importAccountsFromUrl", { url: url });
        }).then(applyImportResult);
      });
    }
    if (choice === "primary" || choice === "tertiary") {
      return withWork(control, function () {
        return call("importAccounts");
      }).then(applyImportResult);
    }
  });
}

function installTransferHandlers() {
  $("import-btn").addEventListener("click", function () {
    runImportFlow($("import-btn"));
  });
  $("empty-import-btn").addEventListener("click", function () {
    runImportFlow($("empty-import-btn"));
  });
  $("export-btn").addEventListener("click", function () {
    runExportFlow({ control: $("export-btn") });
  });
}
