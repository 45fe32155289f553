// The account list: usage rows and their times, the cards, the summary line,
// and adopting a registry that the core sends.

// ------------------------------------------------------------- formatters

function roundHalfUp(value) {
  return Math.floor(value + 0.5);
}

// What a time text says, as its translation key and the one number that
// fills it in; none when there is no text. The text and the card signature
// are both made from it, so a card is redrawn exactly when one of its time
// texts would read differently.
function resetWhen(resetsAt) {
  var at = finiteNumber(resetsAt);
  if (at === null || at === 0) return null;
  var rest = at * 1000 - Date.now();
  if (rest <= 0) return { key: "reset.soon", n: 0 };
  var m = roundHalfUp(rest / 60000);
  if (m < 60) return { key: "reset.minutes", n: m };
  if (Math.floor(m / 60) < 48) return { key: "reset.hours", n: m };
  return { key: "reset.days", n: roundHalfUp(Math.floor(m / 60) / 24) };
}

function agoWhen(seconds) {
  var at = finiteNumber(seconds);
  if (at === null || at === 0) return null;
  var m = roundHalfUp((Date.now() - at * 1000) / 60000);
  if (m < 2) return { key: "ago.justNow", n: 0 };
  if (m < 60) return { key: "ago.minutes", n: m };
  var h = Math.floor(m / 60);
  if (h < 48) return { key: "ago.hours", n: h };
  return { key: "ago.days", n: roundHalfUp(h / 24) };
}

function whenText(when) {
  if (when === null) return "";
  switch (when.key) {
    case "reset.minutes":
    case "ago.minutes":
      return t(when.key, { m: when.n });
    case "reset.hours":
      return t(when.key, { h: Math.floor(when.n / 60), m: when.n % 60 });
    case "ago.hours":
      return t(when.key, { h: when.n });
    case "reset.days":
    case "ago.days":
      return t(when.key, { d: when.n });
    default:
      return t(when.key);
  }
}

function whenTick(when) {
  return when === null ? "" : when.key + when.n;
}

function fmtReset(resetsAt) {
  return whenText(resetWhen(resetsAt));
}

function fmtAgo(seconds) {
  return whenText(agoWhen(seconds));
}

function usageRow(label, window_) {
  var p = isObject(window_) ? finiteNumber(window_.used_percent) : null;
  if (p === null) p = 0;
  p = Math.min(100, Math.max(0, p));
  if (p === 0) p = 0; // no "-0"
  var level = p >= 90 ? " crit" : p >= 70 ? " warn" : "";
  var reset = isObject(window_) ? fmtReset(window_.resets_at) : "";
  return (
    '<div class="usage-row">' +
    '<span class="usage-label">' + esc(label) + "</span>" +
    '<div class="usage-track"><div class="usage-fill' + level + '" style="width: ' +
    esc(String(p)) + '%"></div></div>' +
    '<span class="usage-pct">' + esc(String(p) + "%") + "</span>" +
    '<span class="usage-reset">' + esc(reset) + "</span>" +
    "</div>"
  );
}

// ------------------------------------------------------------------ icons

function icon(paths) {
  return '<svg class="icon" width="14" height="14" viewBox="0 0 24 24" aria-hidden="true">' +
    paths + "</svg>";
}

var ICON_REFRESH = icon('<path d="M20 11a8 8 0 1 0-2.3 5.7"/><path d="M20 4v7h-7"/>');
var ICON_PENCIL = icon('<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="m13.5 6.5 4 4"/>');
var ICON_UPLOAD = icon('<path d="M4 14v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4"/>' +
  '<path d="M12 15V4M7.5 8.5 12 4l4.5 4.5"/>');
var ICON_BIN = icon('<path d="M4 7h16M10 11v6M14 11v6"/>' +
  '<path d="M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3"/>');

// ------------------------------------------------------------------ render

function lastUsedAt(account) {
  var v = finiteNumber(account.last_used_at);
  return v === null ? 0 : v;
}

// The active account first, then the most recently used; equal ones keep
// the registry's order. Each account's keys are read once, not at every
// comparison: at thousands of accounts that is most of a drawing's sort.
function sortKeyOf(account, index, activeKey) {
  return { account: account, index: index, active: account.account_key === activeKey ? 1 : 0,
           used: lastUsedAt(account) };
}

function listOrder(a, b) {
  if (a.active !== b.active) return b.active - a.active;
  var diff = b.used - a.used;
  if (diff !== 0) return diff;
  return a.index - b.index;
}

function sortedAccounts(accounts, activeKey) {
  return accounts
    .map(function (account, index) {
      return sortKeyOf(account, index, activeKey);
    })
    .sort(listOrder)
    .map(function (entry) {
      return entry.account;
    });
}

// The first `count` of sortedAccounts(accounts, activeKey), in one pass
// that keeps only those.
function firstAccounts(accounts, activeKey, count) {
  var first = [];
  for (var i = 0; i < accounts.length; i++) {
    if (first.length === count) {
      // A later account that ties with the last kept one comes after it.
      var last = first[count - 1];
      var active = accounts[i].account_key === activeKey ? 1 : 0;
      if (active < last.active || (active === last.active && lastUsedAt(accounts[i]) <= last.used)) continue;
    }
    var key = sortKeyOf(accounts[i], i, activeKey);
    var at = first.length === count ? count - 1 : first.length;
    while (at > 0 && listOrder(key, first[at - 1]) < 0) {
      first[at] = first[at - 1];
      at--;
    }
    first[at] = key;
  }
  return first.map(function (entry) {
    return entry.account;
  });
}

function statusOf(key) {
  return hasOwn.call(state.accountStatuses, key) ? state.accountStatuses[key] : null;
}

function providerTestOf(key) {
  return hasOwn.call(state.providerTestStatuses, key) ? state.providerTestStatuses[key] : null;
}

function planWord(account, isProvider) {
  if (isProvider) return "api";
  var usage = isObject(account.last_usage) ? account.last_usage : {};
  var plan = text(usage.plan_type) || text(account.plan) || "unknown";
  return plan.toLowerCase();
}

// A card button's accessible name says which account it acts on, and
// starts with what a labelled button shows; its tooltip keeps the general
// text.
function nameFor(key, email) {
  return ' aria-label="' + esc(t(key, { email: email })) + '"';
}

function cardHtml(account, activeKey) {
  var key = text(account.account_key);
  var email = text(account.email);
  var alias = text(account.alias);
  var isActive = account.account_key === activeKey;
  var isProvider = account.auth_mode === "provider";
  var status = statusOf(key);
  var isExpired = !!(status && status.expired === true);
  var statusError = status && typeof status.error === "string" ? status.error : "";
  var plan = planWord(account, isProvider);
  var test = providerTestOf(key);

  var cls = "account-card" + (isActive ? " active" : "") + (isExpired ? " expired" : "");
  var html = '<div class="' + cls + '" data-email="' + esc(email) + '" data-key="' + esc(key) + '">';

  html += '<div class="card-top"><div class="identity">';
  html += '<span class="email">' + esc(email) + "</span>";
  if (alias !== "") html += '<span class="alias">' + esc(alias) + "</span>";
  html += "</div>";
  html += '<span class="badge badge-' + esc(plan) + '">' + esc(plan) + "</span>";
  if (isExpired) {
    html += '<span class="badge badge-expired" title="' + esc(statusError) + '">' +
      esc(t("badge.expired")) + "</span>";
  }
  if (isActive) html += '<span class="badge badge-active">' + esc(t("badge.active")) + "</span>";

  html += '<div class="card-actions">';
  if (isProvider) {
    html += '<button type="button" class="btn btn-secondary test-api-btn" title="' +
      esc(t("card.testApi.tip")) + '"' + nameFor("card.testApi.label", email) + '><span class="login-spinner' +
      (test && test.state === "pending" ? "" : " hidden") + '"></span><span>' +
      esc(t("card.testApi")) + "</span></button>";
    html += '<button type="button" class="btn btn-ghost edit-api-btn" title="' +
      esc(t("card.editApi.tip")) + '"' + nameFor("card.editApi.label", email) + ">" +
      ICON_PENCIL + "</button>";
  } else {
    html += '<button type="button" class="btn btn-ghost refresh-one-btn" title="' +
      esc(t("card.refreshOne.tip")) + '"' + nameFor("card.refreshOne.label", email) + ">" +
      ICON_REFRESH + "</button>";
  }
  html += '<button type="button" class="btn btn-ghost export-one-btn" title="' +
    esc(t("card.export.tip")) + '"' + nameFor("card.export.label", email) + ">" + ICON_UPLOAD + "</button>";
  if (!isActive) {
    html += '<button type="button" class="btn btn-primary switch-btn"' + nameFor("card.switch.label", email) + ">" +
      esc(t("btn.switch")) + "</button>";
  }
  html += '<button type="button" class="btn btn-ghost remove-btn" title="' +
    esc(t("card.remove.tip")) + '"' + nameFor("card.remove.label", email) + ">" + ICON_BIN + "</button>";
  html += "</div></div>";

  if (isProvider) {
    var provider = isObject(account.provider) ? account.provider : null;
    var modelLabel = providerModelLabel(provider);
    html += '<div class="provider-summary"><span class="provider-name">' + esc(providerLabel(provider)) + "</span>";
    if (modelLabel !== "") html += '<span class="provider-model">' + esc(modelLabel) + "</span>";
    html += "</div>";
    var endpoint = provider ? text(provider.base_url) : "";
    if (endpoint !== "") html += '<div class="provider-endpoint">' + esc(endpoint) + "</div>";
    html += '<div class="provider-note">' + esc(t("card.apiProvider.noUsage")) + "</div>";
    if (test) {
      html += '<div class="provider-test-result ' + esc(test.state) + '">' + esc(test.message) + "</div>";
    }
  } else if (isObject(account.last_usage)) {
    html += '<div class="usage-rows">' +
      usageRow(t("usage.fiveHour"), account.last_usage.primary) +
      usageRow(t("usage.weekly"), account.last_usage.secondary) + "</div>";
    var ago = fmtAgo(account.last_usage_at);
    if (ago !== "") html += '<div class="usage-stale">' + esc(t("usage.updated", { ago: ago })) + "</div>";
  } else {
    html += '<div class="no-usage">' + esc(t("usage.none")) + "</div>";
  }

  html += checkErrorHtml(status);
  if (isExpired) {
    html += '<div class="expired-note">' + esc(statusError !== "" ? statusError : t("card.sessionExpired")) + "</div>";
  }
  html += "</div>";
  return html;
}

function summaryText(accounts, activeKey) {
  if (accounts.length === 0) return t("summary.noAccounts");
  var parts = [];
  parts.push(accounts.length >= 2 ? t("summary.accountMany", { count: accounts.length }) : t("summary.accountOne"));
  var expired = 0;
  var active = null;
  accounts.forEach(function (account) {
    var status = statusOf(text(account.account_key));
    if (status && status.expired === true) expired++;
    if (active === null && account.account_key === activeKey) active = account;
  });
  if (expired > 0) parts.push(t("summary.expired", { count: expired }));
  // Without an active account the "active:" part names nobody.
  parts.push(t("summary.active", { email: active ? text(active.email) : t("summary.none") }));
  return parts.join(" · ");
}

// The summary line is cut with an ellipsis when even its share of the
// header is too narrow; then its tooltip carries the whole text.
function setSummary(value) {
  var el = $("summary");
  if (el.textContent === value) return;
  el.textContent = value;
  updateSummaryTip();
}

function updateSummaryTip() {
  var el = $("summary");
  if (el.scrollWidth > el.clientWidth) el.title = el.textContent;
  else el.removeAttribute("title");
}

// Everything a card's drawing depends on besides its account and the page's
// fixed texts: the language, whether it is active, its check and test
// statuses and what its time texts say now.
function cardSignature(account, activeKey, lang) {
  var key = text(account.account_key);
  var status = statusOf(key);
  var test = providerTestOf(key);
  var usage = isObject(account.last_usage) ? account.last_usage : {};
  return lang + "|" + (account.account_key === activeKey ? "1" : "0") + "|" +
    (status ? JSON.stringify(status) : "") + "|" + (test ? JSON.stringify(test) : "") + "|" +
    whenTick(resetWhen(isObject(usage.primary) ? usage.primary.resets_at : null)) + "|" +
    whenTick(resetWhen(isObject(usage.secondary) ? usage.secondary.resets_at : null)) + "|" +
    whenTick(agoWhen(account.last_usage_at));
}

// What a card shows besides its account and its time texts, as values that
// compare at once: the status and test objects of its key (replaced, never
// changed in place), whether it is active, and the language.
function cardStamp(account, activeKey, lang) {
  var key = text(account.account_key);
  return [statusOf(key), providerTestOf(key), account.account_key === activeKey, lang];
}

// The list order of a registry, sorted in a slice of its own before the
// drawing that takes it; registries are never changed, so it holds for as
// long as the page holds that registry.
var presorted = { registry: null, accounts: null };

function sortInSlice() {
  var registry = state.registry;
  if (registry === null) return null;
  presorted.registry = registry;
  presorted.accounts = sortedAccounts(accountsOf(registry), registry.active_account_key);
  return render;
}

function render() {
  if (state.registry === null) return;
  var accounts = accountsOf(state.registry);
  var activeKey = state.registry.active_account_key;
  setSummary(summaryText(accounts, activeKey));
  var empty = accounts.length === 0;
  // A redraw that rebuilds or moves the card holding the keyboard focus
  // moves the focus to its successor. While an action runs the buttons are
  // disabled, and the action's end brings the focus back instead.
  var list = $("account-list");
  var memo = list.contains(document.activeElement) ? focusMemo() : null;
  $("empty-state").classList.toggle("hidden", !empty);
  list.classList.toggle("hidden", empty);
  var lang = I18N.get();
  var look = {
    signature: function (account) {
      return cardSignature(account, activeKey, lang);
    },
    stamp: function (account) {
      return cardStamp(account, activeKey, lang);
    }
  };
  // A fresh list longer than its first screen draws that screen first; the
  // slices after that frame sort the whole list, then draw it (card-list.js).
  var screen = firstScreenCards();
  var sorted = presorted.registry === state.registry ? presorted.accounts : null;
  presorted.registry = null;
  presorted.accounts = null;
  if (cardList.byKey.size === 0 && accounts.length > screen * 2) {
    drawCards(list, firstAccounts(accounts, activeKey, screen), activeKey, look, sortInSlice);
  } else {
    drawCards(list, sorted || sortedAccounts(accounts, activeKey), activeKey, look, null);
  }
  if (!state.busy) returnFocus(memo, false);
  closeEditOfMissingAccount();
}

function adoptRegistry(payload) {
  if (isObject(payload) && payload.ok === true && isObject(payload.data)) {
    state.registry = payload.data;
    render();
    return true;
  }
  return false;
}
