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
      return showPrompt({
        title: t("confirm.exportShareDoneTitle"),
        message: isSingle
          ? t("confirm.exportShareDoneMessageOne", { email: label, expires: answer.expiresAt })
          : t("confirm.exportShareDoneMessage", { count: answer.exported, expires: answer.expiresAt }),
        label: t("confirm.exportShareLinkLabel"),
        confirmLabel: t("confirm.exportShareCopy"),
        initialValue: shareUrl
      }).then(function (value) {
        if (!value) {
          showToast(t("toast.exportShareCreated"), "success");
          return;
        }
        var copied;
        try {
          copied = navigator.clipboard && navigator.clipboard.writeText
            ? Promise.resolve(navigator.clipboard.writeText(shareUrl))
            : Promise.reject(new Error("no clipboard"));
        } catch (err) {
          copied = Promise.reject(err);
        }
        return copied.then(function () {
          showToast(t("toast.exportShareCopied"), "success");
        }, function () {
          showToast(t("toast.exportShareCreated"), "success");
        });
      });
    });
  });
}

function applyImportResult(answer) {
  if (!answer || answer.cancelled === true) return;
  if (answer.ok !== true) {
    showToast(errorOr(answer, "toast.importFailed"), "error");
    return;
  }
  adoptRegistry(answer.registry);
  showToast(t("toast.imported", { added: answer.added, updated: answer.updated }), "success");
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
