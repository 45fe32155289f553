// What the page tells when an action ends: the outcome of an account check
// (all fine, some or all failed, expired), the counts of an import, whether
// a sign-in or an added provider was new or an account already listed, and
// who is active after the active account was removed.

// A registry carried by an answer, or null.
function answerRegistry(answer) {
  var payload = isObject(answer) ? answer.registry : null;
  return isObject(payload) && payload.ok === true && isObject(payload.data) ? payload.data : null;
}

// How an account is named in a toast: its email, else its key.
function accountLabel(account, key) {
  return (account && text(account.email)) || text(key);
}

// ------------------------------------------------------- account check

// Expired accounts are counted; a check in which some accounts failed for
// another reason warns with their number and the first such failure, beside
// the expired count when there is one (an expiry must not hide an outage);
// one in which every account failed (the usage service is down, say) names
// the first failure as an error instead of reporting a refresh that did not
// happen.
function showCheckOutcome(statuses) {
  var entries = isObject(statuses) ? statuses : {};
  var keys = Object.keys(entries).filter(function (key) {
    return isObject(entries[key]);
  });
  var expired = keys.filter(function (key) {
    return entries[key].expired === true;
  }).length;
  var failed = keys.filter(function (key) {
    return entries[key].ok !== true && entries[key].expired !== true;
  });
  if (expired > 0 && failed.length > 0) {
    var other = firstCheckFailure(entries, failed);
    showToast(t("toast.checkExpiredAndFailed", {
      expired: expired,
      total: keys.length,
      count: failed.length,
      email: accountLabel(findAccount(other.key), other.key),
      error: other.error
    }), "error");
    return;
  }
  if (expired > 0) {
    showToast(expired >= 2 ? t("toast.refreshedExpiredMany", { count: expired }) : t("toast.refreshedExpiredOne"), "error");
    return;
  }
  if (failed.length === 0) {
    showToast(t("toast.usageRefreshed"), "success");
    return;
  }
  var first = firstCheckFailure(entries, failed);
  if (failed.length === keys.length) {
    showToast(first.error, "error");
    return;
  }
  showToast(t("toast.refreshedSomeFailed", {
    count: failed.length,
    total: keys.length,
    email: accountLabel(findAccount(first.key), first.key),
    error: first.error
  }), "warning");
}

// The first failure in the order of the cards, so the text names the
// account the user sees first; a failure with a text of its own wins over
// one without.
function firstCheckFailure(entries, failed) {
  var shown = sortedAccounts(accountsOf(state.registry), state.registry ? state.registry.active_account_key : null)
    .map(function (account) {
      return account.account_key;
    });
  var rank = function (key) {
    var at = shown.indexOf(key);
    return at === -1 ? shown.length : at;
  };
  var keys = failed.slice().sort(function (a, b) {
    return rank(a) - rank(b);
  });
  for (var i = 0; i < keys.length; i++) {
    var error = entries[keys[i]].error;
    if (typeof error === "string" && error !== "") return { key: keys[i], error: error };
  }
  return { key: keys[0], error: t("toast.checkFailed") };
}

// A check that failed for this account is told under its usage until a
// later check of it succeeds; an expiry has a note of its own.
function checkErrorHtml(status) {
  if (!status || status.expired === true || typeof status.error !== "string" || status.error === "") return "";
  return '<div class="check-error">' + esc(status.error) + "</div>";
}

// -------------------------------------------------------------- import

var IMPORT_SKIPS_SHOWN = 5;
var IMPORT_SKIP_REASONS = ["unreadable", "no_credentials", "identity", "kind", "endpoint", "api_key", "snapshot_name", "auth_write"];

// "Mixed (its credentials belong to another account); entry 3 (...)": the
// skipped entries the core named, by alias, e-mail or place in the file,
// each with its reason; nothing when the core named none.
function importSkipDetails(answer) {
  var entries = Array.isArray(answer.skippedEntries) ? answer.skippedEntries.filter(isObject) : [];
  var items = entries.slice(0, IMPORT_SKIPS_SHOWN).map(function (entry) {
    var label = typeof entry.label === "string" ? entry.label.trim() : "";
    var position = finiteNumber(entry.position);
    var name = label !== "" ? label : t("toast.importSkippedEntry", { position: position === null ? "?" : position });
    var code = IMPORT_SKIP_REASONS.indexOf(entry.reason) !== -1 ? entry.reason : "unreadable";
    return t("toast.importSkippedItem", { name: name, reason: t("toast.importSkip." + code) });
  });
  if (entries.length > IMPORT_SKIPS_SHOWN) {
    items.push(t("toast.importSkippedMore", { count: entries.length - IMPORT_SKIPS_SHOWN }));
  }
  return items.join(t("toast.importSkippedSeparator"));
}

function importToastMessage(answer) {
  var skipped = finiteNumber(answer.skipped);
  if (skipped !== null && skipped > 0) {
    var summary = t("toast.importedSkipped", { added: answer.added, updated: answer.updated, skipped: skipped });
    var details = importSkipDetails(answer);
    return details === "" ? summary : t("toast.importedSkippedDetails", { summary: summary, details: details });
  }
  return t("toast.imported", { added: answer.added, updated: answer.updated });
}

// ------------------------------------------------- added or updated

function listedKeys() {
  return accountsOf(state.registry).map(function (account) {
    return account.account_key;
  });
}

// A sign-in and Add API make the account they stored the active one: when
// that account was listed before the call, the user's account was updated,
// not a new one added.
function updatedListed(listed, answer) {
  var registry = answerRegistry(answer);
  var key = registry ? registry.active_account_key : null;
  return typeof key === "string" && listed.indexOf(key) !== -1;
}

// ------------------------------------------------------------- remove

function removedToastMessage(email, wasActive, answer) {
  var registry = answerRegistry(answer);
  if (!wasActive || registry === null) return t("toast.removed", { email: email });
  var key = registry.active_account_key;
  var active = typeof key === "string" ? accountIn(registry, key) : null;
  if (active === null) return t("toast.removedNoneActive", { email: email });
  return t("toast.removedNewActive", { email: email, active: accountLabel(active, key) });
}
