// The page logic: state, the account list, the actions, the dialogs and the
// API provider form. Everything the page shows comes from the core through
// window.trellick; the page keeps only two preferences of its own.
(function () {
  "use strict";

  var api = window.trellick;
  var VIEW_MODE_KEY = "trellick-view-mode";

  // Built-in hosts shared with the core; the asset packer fills them in.
  var VOLCENGINE_ARK_MARKER = ".@@kVolcengineArkDomain@@/api/v3";
  var BYTEPLUS_ARK_MARKER = ".@@kBytePlusArkDomain@@/api/v3";
  var BYTEPLUS_ARK_PRESET_URL = "@@kBytePlusArkPresetUrl@@";
  var SHARE_LINK_PLACEHOLDER = "https://@@kShareLinkHost@@/share/...";
  var API_KEY_PLACEHOLDER = "sk-...";

  var API_PROVIDER_PRESETS = {
    "openai-compatible": {
      endpoint: "",
      name: "",
      model: "gpt-5.6-sol",
      reasoningEffort: "medium",
      requiresModel: false,
      hintKey: "apiForm.hint.openai"
    },
    "byteplus-ark": {
      endpoint: BYTEPLUS_ARK_PRESET_URL,
      name: "byteplus-ark",
      model: "seed-2-0-lite-260228",
      reasoningEffort: null,
      requiresModel: true,
      hintKey: "apiForm.hint.byteplusArk"
    },
    "claude-responses": {
      endpoint: "",
      name: "claude",
      model: "",
      reasoningEffort: null,
      requiresModel: true,
      hintKey: "apiForm.hint.claudeResponses"
    },
    "custom-responses": {
      endpoint: "",
      name: "",
      model: "",
      reasoningEffort: null,
      requiresModel: true,
      hintKey: "apiForm.hint.customResponses"
    }
  };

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

  // ------------------------------------------------------------- formatters

  function roundHalfUp(value) {
    return Math.floor(value + 0.5);
  }

  function fmtReset(resetsAt) {
    var at = finiteNumber(resetsAt);
    if (at === null || at === 0) return "";
    var rest = at * 1000 - Date.now();
    if (rest <= 0) return t("reset.soon");
    var m = roundHalfUp(rest / 60000);
    if (m < 60) return t("reset.minutes", { m: m });
    var h = Math.floor(m / 60);
    if (h < 48) return t("reset.hours", { h: h, m: m % 60 });
    return t("reset.days", { d: roundHalfUp(h / 24) });
  }

  function fmtAgo(seconds) {
    var at = finiteNumber(seconds);
    if (at === null || at === 0) return "";
    var m = roundHalfUp((Date.now() - at * 1000) / 60000);
    if (m < 2) return t("ago.justNow");
    if (m < 60) return t("ago.minutes", { m: m });
    var h = Math.floor(m / 60);
    if (h < 48) return t("ago.hours", { h: h });
    return t("ago.days", { d: roundHalfUp(h / 24) });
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

  // ------------------------------------------------------- provider labels

  function providerParts(provider) {
    var p = isObject(provider) ? provider : {};
    return {
      id: text(p.id).toLowerCase(),
      rawId: text(p.id),
      baseUrl: text(p.base_url).toLowerCase(),
      model: text(p.model)
    };
  }

  function isVolcengineArkProvider(provider) {
    var p = providerParts(provider);
    return p.id === "volcengine-ark" || p.id === "doubao" ||
      p.baseUrl.indexOf(VOLCENGINE_ARK_MARKER) !== -1;
  }

  function isBytePlusArkProvider(provider) {
    var p = providerParts(provider);
    return p.id === "byteplus-ark" || p.baseUrl.indexOf(BYTEPLUS_ARK_MARKER) !== -1 ||
      p.baseUrl.indexOf(VOLCENGINE_ARK_MARKER) !== -1;
  }

  function isClaudeProvider(provider) {
    var p = providerParts(provider);
    return p.id.indexOf("claude") !== -1 || p.model.toLowerCase().indexOf("claude-") === 0;
  }

  function isLikelyOpenAiModel(model) {
    var m = text(model).trim().toLowerCase();
    var prefixes = ["gpt-", "o1", "o3", "o4", "codex-", "chatgpt-", "computer-use-"];
    for (var i = 0; i < prefixes.length; i++) {
      if (m.indexOf(prefixes[i]) === 0) return true;
    }
    return false;
  }

  function providerLabel(provider) {
    if (isVolcengineArkProvider(provider)) return "Volcengine Ark";
    if (isBytePlusArkProvider(provider)) return "BytePlus Ark";
    if (isClaudeProvider(provider)) return "Claude via Responses";
    var id = providerParts(provider).rawId;
    return id !== "" ? id : t("card.provider.generic");
  }

  function providerModelLabel(provider) {
    var model = providerParts(provider).model.trim();
    if (model === "") return "";
    if (isBytePlusArkProvider(provider) &&
        (model === "seed-2-0-lite-260228" || model === "seed-2-0-lite-260428")) {
      return "BytePlus Seed 2.0 Lite";
    }
    return model;
  }

  function apiProviderKind(provider) {
    if (isBytePlusArkProvider(provider)) return "byteplus-ark";
    if (isClaudeProvider(provider)) return "claude-responses";
    var model = providerParts(provider).model;
    if (model.trim() !== "" && !isLikelyOpenAiModel(model)) return "custom-responses";
    return "openai-compatible";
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
  var ICON_MEGAPHONE = '<svg class="icon" width="15" height="15" viewBox="0 0 24 24" aria-hidden="true">' +
    '<path d="M3 10v4a1 1 0 0 0 1 1h3l6 4V5L7 9H4a1 1 0 0 0-1 1z"/>' +
    '<path d="M16.5 8.5a5 5 0 0 1 0 7M19.5 5.5a9 9 0 0 1 0 13"/></svg>';

  // ------------------------------------------------------------------ render

  function lastUsedAt(account) {
    var v = finiteNumber(account.last_used_at);
    return v === null ? 0 : v;
  }

  function sortedAccounts(accounts, activeKey) {
    return accounts
      .map(function (account, index) {
        return { account: account, index: index };
      })
      .sort(function (a, b) {
        var aActive = a.account.account_key === activeKey ? 1 : 0;
        var bActive = b.account.account_key === activeKey ? 1 : 0;
        if (aActive !== bActive) return bActive - aActive;
        var diff = lastUsedAt(b.account) - lastUsedAt(a.account);
        if (diff !== 0) return diff;
        return a.index - b.index;
      })
      .map(function (entry) {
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
        esc(t("card.testApi.tip")) + '"><span class="login-spinner' +
        (test && test.state === "pending" ? "" : " hidden") + '"></span><span>' +
        esc(t("card.testApi")) + "</span></button>";
      html += '<button type="button" class="btn btn-ghost edit-api-btn" title="' +
        esc(t("card.editApi.tip")) + '" aria-label="' + esc(t("card.editApi.tip")) + '">' +
        ICON_PENCIL + "</button>";
    } else {
      html += '<button type="button" class="btn btn-ghost refresh-one-btn" title="' +
        esc(t("card.refreshOne.tip")) + '">' + ICON_REFRESH + "</button>";
    }
    html += '<button type="button" class="btn btn-ghost export-one-btn" title="' +
      esc(t("card.export.tip")) + '">' + ICON_UPLOAD + "</button>";
    if (!isActive) {
      html += '<button type="button" class="btn btn-primary switch-btn">' + esc(t("btn.switch")) + "</button>";
    }
    html += '<button type="button" class="btn btn-ghost remove-btn" title="' +
      esc(t("card.remove.tip")) + '">' + ICON_BIN + "</button>";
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

  function render() {
    if (state.registry === null) return;
    var accounts = accountsOf(state.registry);
    var activeKey = state.registry.active_account_key;
    $("summary").textContent = summaryText(accounts, activeKey);
    var empty = accounts.length === 0;
    $("empty-state").classList.toggle("hidden", !empty);
    $("account-list").classList.toggle("hidden", empty);
    $("account-list").innerHTML = sortedAccounts(accounts, activeKey)
      .map(function (account) {
        return cardHtml(account, activeKey);
      })
      .join("");
    // Cards drawn while an action runs must not offer their buttons.
    if (state.busy) disableListButtons(true);
  }

  function adoptRegistry(payload) {
    if (isObject(payload) && payload.ok === true && isObject(payload.data)) {
      state.registry = payload.data;
      render();
      return true;
    }
    return false;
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

  // ---------------------------------------------------------- account check

  function applyStatuses(statuses) {
    if (!isObject(statuses)) return;
    Object.keys(statuses).forEach(function (key) {
      var entry = isObject(statuses[key]) ? statuses[key] : {};
      state.accountStatuses[key] = {
        expired: entry.expired === true,
        error: entry.ok === true ? null : typeof entry.error === "string" ? entry.error : null
      };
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
      if (!silent) {
        var count = 0;
        if (isObject(answer.statuses)) {
          Object.keys(answer.statuses).forEach(function (key) {
            if (isObject(answer.statuses[key]) && answer.statuses[key].expired === true) count++;
          });
        }
        var message = count >= 2 ? t("toast.refreshedExpiredMany", { count: count })
          : count === 1 ? t("toast.refreshedExpiredOne") : t("toast.usageRefreshed");
        showToast(message, count > 0 ? "error" : "success");
      }
    });
  }

  // ------------------------------------------------------------ view mode

  function applyViewMode() {
    $("account-list").classList.toggle("grid-view", state.viewMode === "grid");
    $("view-list-btn").classList.toggle("active", state.viewMode === "list");
    $("view-grid-btn").classList.toggle("active", state.viewMode === "grid");
  }

  function setViewMode(mode) {
    if (mode !== "list" && mode !== "grid") return;
    if (mode === state.viewMode) return;
    writeStorage(VIEW_MODE_KEY, mode);
    state.viewMode = mode;
    applyViewMode();
  }

  // ---------------------------------------------------------- announcements

  // Items from outside that are not objects, or whose texts are not texts,
  // are dropped rather than allowed to break the bar.
  function cleanAnnouncements(list) {
    if (!Array.isArray(list)) return [];
    return list.filter(function (item) {
      if (!isObject(item)) return false;
      var fields = ["title", "body", "url"];
      for (var i = 0; i < fields.length; i++) {
        var v = item[fields[i]];
        if (v !== undefined && v !== null && typeof v !== "string") return false;
      }
      return true;
    });
  }

  function loadAnnouncements() {
    if (!api || typeof api.getAnnouncements !== "function") return Promise.resolve();
    return call("getAnnouncements", { locale: I18N.get() }).then(function (answer) {
      state.announcements = answer.ok === true ? cleanAnnouncements(answer.announcements) : [];
      renderAnnouncements();
    });
  }

  function announcementText(item) {
    return [text(item.title), text(item.body)]
      .filter(function (s) {
        return s !== "";
      })
      .join(": ");
  }

  function announcementItemHtml(item, copy) {
    var url = text(item.url);
    var attrs = ' class="announcement-item' + (url !== "" ? " clickable" : "") + '"';
    if (url !== "") {
      attrs += ' data-url="' + esc(url) + '"';
      if (!copy) attrs += ' role="link" tabindex="0" title="' + esc(url) + '"';
    }
    if (copy) attrs += ' aria-hidden="true"';
    return "<span" + attrs + '><span class="announcement-message">' + esc(announcementText(item)) + "</span></span>";
  }

  var SEPARATOR = '<span class="announcement-separator" aria-hidden="true">\u2022</span>';

  function renderAnnouncements() {
    var bar = $("announcement-bar");
    var visible = state.announcements.filter(function (item) {
      return text(item.body) !== "";
    });
    if (visible.length === 0) {
      bar.classList.add("hidden");
      bar.innerHTML = "";
      return;
    }
    var scrolling = visible.length > 1;
    var group = visible.map(function (item) {
      return announcementItemHtml(item, false);
    }).join(SEPARATOR);
    var html = '<div class="announcement-group">' + group + "</div>";
    if (scrolling) {
      html += '<div class="announcement-group duplicate" aria-hidden="true">' + SEPARATOR +
        visible.map(function (item) {
          return announcementItemHtml(item, true);
        }).join(SEPARATOR) + SEPARATOR + "</div>";
    }
    var length = visible.reduce(function (sum, item) {
      return sum + announcementText(item).length;
    }, 0);
    var duration = Math.min(60, Math.max(18, length / 3));
    bar.innerHTML = '<span class="announcement-icon" aria-hidden="true">' + ICON_MEGAPHONE + "</span>" +
      '<div class="announcement-viewport"><div class="announcement-track' + (scrolling ? " scrolling" : "") +
      '">' + html + "</div></div>";
    bar.querySelector(".announcement-track").style.setProperty("--announcement-duration", duration + "s");
    bar.classList.remove("hidden");
  }

  function openAnnouncement(url) {
    call("openAnnouncementUrl", url).then(function (answer) {
      if (answer.ok === false) {
        showToast(typeof answer.error === "string" && answer.error !== "" ? answer.error : t("toast.openLinkFailed"), "error");
      }
    });
  }

  // ---------------------------------------------------------------- dialogs

  function openOverlay(overlay) {
    overlay.classList.remove("hidden");
    void overlay.offsetWidth; // start the fade-in from the hidden state
    overlay.classList.add("visible");
  }

  function closeOverlay(overlay, fallback) {
    overlay.classList.remove("visible");
    var finished = false;
    var timer = null;
    function finish() {
      if (finished) return;
      finished = true;
      overlay.removeEventListener("transitionend", onEnd);
      if (timer) clearTimeout(timer);
      if (!overlay.classList.contains("visible")) overlay.classList.add("hidden");
    }
    function onEnd(e) {
      if (e.target === overlay) finish();
    }
    overlay.addEventListener("transitionend", onEnd);
    if (fallback) timer = setTimeout(finish, 220);
  }

  // Wires a dialog's handlers, all removed again on close; the promise
  // resolves at the moment of closing.
  function runDialog(overlay, setup, fallback) {
    return new Promise(function (resolve) {
      var cleanups = [];
      var closed = false;
      function on(target, type, handler, capture) {
        target.addEventListener(type, handler, !!capture);
        cleanups.push(function () {
          target.removeEventListener(type, handler, !!capture);
        });
      }
      function close(value) {
        if (closed) return;
        closed = true;
        cleanups.forEach(function (fn) {
          fn();
        });
        closeOverlay(overlay, fallback);
        resolve(value);
      }
      on(overlay, "mousedown", function (e) {
        if (e.target === overlay) close(null);
      });
      setup(on, close);
      openOverlay(overlay);
    });
  }

  function showConfirm(opts) {
    var o = opts || {};
    var overlay = $("modal-overlay");
    $("modal-title").textContent = text(o.title);
    $("modal-message").textContent = text(o.message);
    $("modal-confirm").textContent = o.confirmLabel || t("confirm.ok");
    $("modal-cancel").textContent = o.cancelLabel || t("btn.cancel");
    $("modal-confirm").className = "btn " + (o.danger ? "btn-danger" : "btn-primary");
    $("modal-icon").className = "modal-icon " + (o.danger ? "danger" : "warn");
    var p = runDialog(overlay, function (on, close) {
      on($("modal-confirm"), "click", function () {
        close(true);
      });
      on($("modal-cancel"), "click", function () {
        close(false);
      });
      on(document, "keydown", function (e) {
        if (e.key === "Enter") {
          e.preventDefault();
          e.stopPropagation();
          close(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          close(false);
        }
      }, true);
    }, true);
    $("modal-confirm").focus();
    return p.then(function (value) {
      return value === true;
    });
  }

  function setChoiceOption(slot, label, description) {
    $("choice-" + slot + "-title").textContent = text(label);
    var desc = $("choice-" + slot + "-desc");
    desc.textContent = text(description);
    desc.classList.toggle("hidden", text(description) === "");
  }

  function showChoice(opts) {
    var o = opts || {};
    var overlay = $("choice-overlay");
    $("choice-title").textContent = text(o.title);
    $("choice-message").textContent = text(o.message);
    setChoiceOption("primary", o.primaryLabel, o.primaryDescription);
    setChoiceOption("secondary", o.secondaryLabel, o.secondaryDescription);
    setChoiceOption("tertiary", o.tertiaryLabel, o.tertiaryDescription);
    $("choice-tertiary").classList.toggle("hidden", !o.tertiaryLabel);
    $("choice-cancel").textContent = o.cancelLabel || t("btn.cancel");
    var p = runDialog(overlay, function (on, close) {
      ["primary", "secondary", "tertiary"].forEach(function (slot) {
        on($("choice-" + slot), "click", function () {
          close(slot);
        });
      });
      on($("choice-cancel"), "click", function () {
        close(null);
      });
      on(document, "keydown", function (e) {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          close(null);
        }
      }, true);
    }, true);
    $("choice-primary").focus();
    return p;
  }

  function showPrompt(opts) {
    var o = opts || {};
    var overlay = $("prompt-overlay");
    var input = $("prompt-input");
    $("prompt-title").textContent = text(o.title);
    $("prompt-message").textContent = text(o.message);
    $("prompt-label").textContent = text(o.label);
    $("prompt-confirm").textContent = o.confirmLabel || t("confirm.ok");
    $("prompt-cancel").textContent = o.cancelLabel || t("btn.cancel");
    input.placeholder = text(o.placeholder);
    input.value = text(o.initialValue);
    var p = runDialog(overlay, function (on, close) {
      on($("prompt-confirm"), "click", function () {
        close(input.value.trim());
      });
      on($("prompt-cancel"), "click", function () {
        close(null);
      });
      on(document, "keydown", function (e) {
        if (e.key === "Enter") {
          e.preventDefault();
          e.stopPropagation();
          close(input.value.trim());
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          close(null);
        }
      }, true);
    }, true);
    input.focus();
    input.select();
    return p;
  }

  // --------------------------------------------------------------- actions

  function errorOr(answer, fallbackKey) {
    return typeof answer.error === "string" && answer.error !== "" ? answer.error : t(fallbackKey);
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
      withBusy(function () {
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
      withBusy(function () {
        button.disabled = true;
        button.classList.add("spin");
        return call("refreshAccountUsage", key).then(function (answer) {
          state.accountStatuses[key] = {
            expired: answer.expired === true,
            error: answer.ok === true ? null : typeof answer.error === "string" ? answer.error : null
          };
          applyResult(answer, t("toast.usageRefreshedFor", { email: email }));
          render();
        });
      });
    } else if (button.classList.contains("export-one-btn")) {
      runExportFlow({ accountKey: key, email: email });
    } else if (button.classList.contains("switch-btn")) {
      withBusy(function () {
        return call("switchAccount", key).then(function (answer) {
          applyResult(answer, t("toast.switched", { email: email }));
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
        return withBusy(function () {
          return call("removeAccount", key).then(function (answer) {
            applyResult(answer, t("toast.removed", { email: email }));
          });
        });
      });
    }
  }

  function refreshAll() {
    if (state.busy) return;
    var button = $("refresh-btn");
    withBusy(function () {
      button.classList.add("spin");
      return checkAllAccounts({ silent: false });
    }).then(function () {
      button.classList.remove("spin");
    });
  }

  function startBrowserLogin() {
    if (state.busy) return;
    withBusy(function () {
      $("login-banner").classList.remove("hidden");
      return call("loginStart").then(function (answer) {
        $("login-banner").classList.add("hidden");
        applyResult(answer, t("toast.accountAdded"));
      });
    }).then(function () {
      $("login-banner").classList.add("hidden");
    });
  }

  function cancelBrowserLogin() {
    call("loginCancel");
  }

  function openCodexDownload() {
    if (state.busy) return;
    call("openCodexDownload").then(function (answer) {
      if (answer.ok === false) showToast(errorOr(answer, "toast.openCodexDownloadFailed"), "error");
    });
  }

  function changeLanguage() {
    I18N.set($("lang-select").value);
    refreshApiFormModeCopy();
    render();
    loadAnnouncements();
  }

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
    return showChoice({
      title: isSingle ? t("confirm.exportTitleOne", { email: label }) : t("confirm.exportTitle"),
      message: isSingle ? t("confirm.exportMessageOne") : t("confirm.exportMessage"),
      primaryLabel: t("confirm.exportFile"),
      primaryDescription: isSingle ? t("confirm.exportFileDescOne") : t("confirm.exportFileDesc"),
      secondaryLabel: t("confirm.exportShare"),
      secondaryDescription: isSingle ? t("confirm.exportShareDescOne") : t("confirm.exportShareDesc")
    }).then(function (choice) {
      if (choice === "primary") return exportToFile(isSingle, accountKey, label);
      if (choice === "secondary") return exportShare(isSingle, accountKey, label);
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

  function exportShare(isSingle, accountKey, label) {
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
      return withBusy(function () {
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

  function runImportFlow() {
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
          return withBusy(function () {
            return call("importAccountsFromUrl", { url: url });
          }).then(applyImportResult);
        });
      }
      if (choice === "primary" || choice === "tertiary") {
        return withBusy(function () {
          return call("importAccounts");
        }).then(applyImportResult);
      }
    });
  }

  // ------------------------------------------------------- API provider form

  function currentApiProviderPreset() {
    var kind = $("api-provider").value;
    return hasOwn.call(API_PROVIDER_PRESETS, kind) ? API_PROVIDER_PRESETS[kind] : API_PROVIDER_PRESETS["openai-compatible"];
  }

  function normalizeApiBaseUrl(value) {
    var s = text(value).trim().replace(/\/+$/, "");
    if (/\/responses$/i.test(s)) s = s.slice(0, -"/responses".length).replace(/\/+$/, "");
    return s;
  }

  function setApiTestStatus(kind, message) {
    var el = $("api-test-status");
    if (!kind) {
      el.className = "api-test-status hidden";
      el.textContent = "";
      return;
    }
    el.className = "api-test-status " + kind;
    el.textContent = text(message);
  }

  function setApiFormIdentityLocked(locked) {
    $("api-provider").disabled = locked;
    $("api-base-url").readOnly = locked;
    $("api-name").readOnly = locked;
    $("api-form").classList.toggle("editing", locked);
  }

  function refreshApiFormModeCopy() {
    var editing = state.editingProviderKey !== null;
    $("api-form-title").textContent = t(editing ? "apiForm.editTitle" : "apiForm.title");
    $("api-form-save").textContent = t(editing ? "apiForm.update" : "apiForm.save");
    $("api-key").placeholder = editing ? t("apiForm.apiKey.editPlaceholder") : API_KEY_PLACEHOLDER;
    $("api-provider-hint").textContent = editing ? t("apiForm.editHint") : t(currentApiProviderPreset().hintKey);
  }

  function applyApiProviderPreset() {
    if (state.editingProviderKey !== null) return;
    var preset = currentApiProviderPreset();
    $("api-base-url").value = preset.endpoint;
    $("api-name").value = preset.name;
    $("api-model").value = preset.model;
    $("api-provider-hint").textContent = t(preset.hintKey);
    setApiTestStatus(null);
  }

  function resetApiForm() {
    $("api-form").classList.add("hidden");
    state.editingProviderKey = null;
    setApiFormIdentityLocked(false);
    $("api-provider").value = "openai-compatible";
    ["api-base-url", "api-key", "api-name", "api-model"].forEach(function (id) {
      $(id).value = "";
    });
    setApiTestStatus(null);
    refreshApiFormModeCopy();
  }

  function openApiFormForAdd() {
    resetApiForm();
    $("api-form").classList.remove("hidden");
    applyApiProviderPreset();
    refreshApiFormModeCopy();
    $("api-provider").focus();
  }

  function openApiFormForEdit(account) {
    resetApiForm();
    var provider = account.provider;
    state.editingProviderKey = account.account_key;
    $("api-provider").value = apiProviderKind(provider);
    $("api-base-url").value = text(provider.base_url);
    $("api-key").value = "";
    $("api-name").value = text(account.alias) || text(provider.id) || "";
    $("api-model").value = text(provider.model);
    setApiFormIdentityLocked(true);
    refreshApiFormModeCopy();
    $("api-form").classList.remove("hidden");
    $("api-model").focus();
    if ($("api-form").scrollIntoView) $("api-form").scrollIntoView({ block: "nearest" });
  }

  function readApiFormOptions() {
    var baseUrl = normalizeApiBaseUrl($("api-base-url").value);
    $("api-base-url").value = baseUrl;
    return {
      baseUrl: baseUrl,
      apiKey: $("api-key").value.trim(),
      name: $("api-name").value.trim(),
      model: $("api-model").value.trim(),
      reasoningEffort: currentApiProviderPreset().reasoningEffort,
      providerKind: $("api-provider").value
    };
  }

  function apiFormError(opts) {
    var editing = state.editingProviderKey !== null;
    if (opts.baseUrl === "" || (!editing && opts.apiKey === "")) return t("api.enterFirst");
    if (currentApiProviderPreset().requiresModel && opts.model === "") return t("api.modelRequired");
    return null;
  }

  var API_ERROR_KEYS = {
    invalid_url: "api.error.invalidUrl",
    missing_key: "api.error.missingKey",
    unsupported_anthropic_protocol: "api.error.nativeAnthropic",
    authentication_failed: "api.error.authentication",
    responses_not_found: "api.error.responsesNotFound",
    invalid_responses_payload: "api.error.invalidPayload"
  };

  function apiResultError(result) {
    var r = isObject(result) ? result : {};
    if (typeof r.code === "string" && hasOwn.call(API_ERROR_KEYS, r.code)) {
      return t(API_ERROR_KEYS[r.code], { status: r.status === undefined || r.status === null ? "" : r.status });
    }
    return text(r.error);
  }

  function testApiFormOptions(opts, accountKey) {
    if (accountKey !== null && accountKey !== undefined) {
      return call("testProviderAccount", accountKey, { apiKey: opts.apiKey, model: opts.model });
    }
    return call("testApiEndpoint", opts);
  }

  function probeDetails(answer) {
    var details = [];
    if (typeof answer.model === "string" && answer.model !== "") details.push("model: " + answer.model);
    if (typeof answer.reply === "string" && answer.reply !== "") details.push('reply: "' + answer.reply + '"');
    return details.length ? " — " + details.join(" · ") : "";
  }

  function onApiFormTest() {
    if (state.busy) return;
    var opts = readApiFormOptions();
    var invalid = apiFormError(opts);
    if (invalid) {
      setApiTestStatus("error", invalid);
      return;
    }
    var key = state.editingProviderKey;
    withBusy(function () {
      $("api-test-spinner").classList.remove("hidden");
      setApiTestStatus("pending", t("api.testing"));
      return testApiFormOptions(opts, key).then(function (answer) {
        $("api-test-spinner").classList.add("hidden");
        if (answer.ok === true) {
          setApiTestStatus("success", t("api.ok", { status: answer.status }) + probeDetails(answer));
        } else {
          setApiTestStatus("error", "✕ " + apiResultError(answer));
        }
      });
    }).then(function () {
      $("api-test-spinner").classList.add("hidden");
    });
  }

  function onApiFormSave() {
    if (state.busy) return;
    var opts = readApiFormOptions();
    var invalid = apiFormError(opts);
    if (invalid) {
      showToast(invalid, "error");
      return;
    }
    var key = state.editingProviderKey;
    var editing = key !== null;
    withBusy(function () {
      $("api-test-spinner").classList.remove("hidden");
      setApiTestStatus("pending", t(editing ? "api.testingBeforeUpdate" : "api.testingBeforeAdd"));
      var probeMessage = null;
      return testApiFormOptions(opts, key).then(function (probe) {
        $("api-test-spinner").classList.add("hidden");
        if (probe.ok !== true) {
          probeMessage = apiResultError(probe);
          setApiTestStatus("error", "✕ " + probeMessage);
          if (probe.fatal === true) return false;
          return showConfirm({
            title: t("confirm.testFailedTitle"),
            message: t(editing ? "confirm.testFailedMessageUpdate" : "confirm.testFailedMessage", { error: probeMessage }),
            confirmLabel: t(editing ? "confirm.saveAnyway" : "confirm.addAnyway"),
            danger: true
          });
        }
        setApiTestStatus("success", t(editing ? "api.okUpdating" : "api.okAdding", { status: probe.status }));
        return true;
      }).then(function (proceed) {
        if (!proceed) return;
        var saving = editing
          ? call("updateProviderAccount", key, { apiKey: opts.apiKey, model: opts.model })
          : call("loginApi", opts);
        return saving.then(function (answer) {
          if (answer.ok === true) {
            if (editing) delete state.providerTestStatuses[key];
            resetApiForm();
          } else if (probeMessage !== null) {
            setApiTestStatus("error", "✕ " + probeMessage);
          } else {
            setApiTestStatus(null);
          }
          applyResult(answer, t(editing ? "toast.apiUpdated" : "toast.apiAdded"));
        });
      });
    }).then(function () {
      $("api-test-spinner").classList.add("hidden");
    });
  }

  function onAddApi() {
    if (state.busy) return;
    if ($("api-form").classList.contains("hidden")) openApiFormForAdd();
    else resetApiForm();
  }

  // ------------------------------------------------------------------ start

  function installHandlers() {
    $("account-list").addEventListener("click", onCardClick);
    $("refresh-btn").addEventListener("click", refreshAll);
    $("login-btn").addEventListener("click", startBrowserLogin);
    $("empty-login-btn").addEventListener("click", startBrowserLogin);
    $("login-cancel-btn").addEventListener("click", cancelBrowserLogin);
    $("download-codex-btn").addEventListener("click", openCodexDownload);
    $("empty-download-codex-btn").addEventListener("click", openCodexDownload);
    $("import-btn").addEventListener("click", function () {
      runImportFlow();
    });
    $("empty-import-btn").addEventListener("click", function () {
      runImportFlow();
    });
    $("export-btn").addEventListener("click", function () {
      runExportFlow({});
    });
    $("lang-select").addEventListener("change", changeLanguage);
    $("view-list-btn").addEventListener("click", function () {
      setViewMode("list");
    });
    $("view-grid-btn").addEventListener("click", function () {
      setViewMode("grid");
    });
    $("add-api-btn").addEventListener("click", onAddApi);
    $("api-form-cancel").addEventListener("click", resetApiForm);
    $("api-form-test").addEventListener("click", onApiFormTest);
    $("api-form-save").addEventListener("click", onApiFormSave);
    $("api-provider").addEventListener("change", applyApiProviderPreset);
    $("api-base-url").addEventListener("blur", function () {
      $("api-base-url").value = normalizeApiBaseUrl($("api-base-url").value);
    });

    var bar = $("announcement-bar");
    bar.addEventListener("click", function (e) {
      var item = e.target.closest ? e.target.closest(".announcement-item[data-url]") : null;
      if (item && bar.contains(item)) openAnnouncement(item.getAttribute("data-url"));
    });
    bar.addEventListener("keydown", function (e) {
      if (e.key !== "Enter" && e.key !== " " && e.key !== "Spacebar") return;
      var item = e.target.closest ? e.target.closest(".announcement-item[data-url]") : null;
      if (!item || !bar.contains(item)) return;
      e.preventDefault();
      openAnnouncement(item.getAttribute("data-url"));
    });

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
        $("summary").textContent = "";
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
})();
