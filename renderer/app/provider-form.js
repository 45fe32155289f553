// The API provider form: adding a provider account (tested, then added and
// made active) and editing one (a new key or model, tested before saving).

var API_KEY_PLACEHOLDER = "sk-...";

// How the toast names the account being edited once it is gone.
var editingProviderLabel = "";

// The BytePlus endpoint and the defaults of a new account are the core's own
// constants; the asset packer fills them in.
var BYTEPLUS_ARK_PRESET_URL = "@@kBytePlusArkPresetUrl@@";

var API_PROVIDER_PRESETS = {
  "openai-compatible": {
    endpoint: "",
    name: "",
    model: "@@kDefaultProviderModel@@",
    reasoningEffort: "@@kDefaultReasoningEffort@@",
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

function currentApiProviderPreset() {
  var kind = $("api-provider").value;
  return hasOwn.call(API_PROVIDER_PRESETS, kind) ? API_PROVIDER_PRESETS[kind] : API_PROVIDER_PRESETS["openai-compatible"];
}

function normalizeApiBaseUrl(value) {
  var s = text(value).trim().replace(/\/+$/, "");
  if (/\/responses$/i.test(s)) s = s.slice(0, -"/responses".length).replace(/\/+$/, "");
  return s;
}

// A shown status is brought into view with the action row under it (the
// least movement): at the smallest window both lie below the visible part
// of a form opened at the top, and a probe runs for up to 45 s.
function setApiTestStatus(kind, message) {
  var el = $("api-test-status");
  if (!kind) {
    el.className = "api-test-status hidden";
    el.textContent = "";
    return;
  }
  el.className = "api-test-status " + kind;
  el.textContent = text(message);
  if (el.scrollIntoView) {
    el.scrollIntoView({ block: "nearest" });
    document.querySelector(".api-form-actions").scrollIntoView({ block: "nearest" });
  }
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
  refreshApiModelPlaceholder();
}

// A provider that needs a model must not be offered the field as optional.
function refreshApiModelPlaceholder() {
  $("api-model").placeholder = currentApiProviderPreset().requiresModel
    ? t("api.modelRequired")
    : t("apiForm.model.placeholder");
}

function applyApiProviderPreset() {
  if (state.editingProviderKey !== null) return;
  var preset = currentApiProviderPreset();
  $("api-base-url").value = preset.endpoint;
  $("api-name").value = preset.name;
  $("api-model").value = preset.model;
  $("api-provider-hint").textContent = t(preset.hintKey);
  refreshApiModelPlaceholder();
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
  editingProviderLabel = text(account.email) || text(account.account_key);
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

// The account being edited can go away meanwhile (removed in another copy
// of the app, or from registry.json by hand): its form closes rather than
// offer to save an account that no longer exists.
function closeEditOfMissingAccount() {
  var key = state.editingProviderKey;
  if (key === null || state.registry === null) return;
  var account = findAccount(key);
  if (account && isObject(account.provider)) return;
  var form = $("api-form");
  var hadFocus = form.contains(document.activeElement);
  resetApiForm();
  if (hadFocus) {
    var next = canFocus($("add-api-btn")) ? $("add-api-btn") : $("account-list");
    next.focus({ preventScroll: next === $("account-list") });
  }
  showToast(t("toast.editedAccountGone", { email: editingProviderLabel }), "warning");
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

// The form's probe while one runs. Cancel and Escape stop it: the form is
// given back at once and the answer, whenever it comes, is dropped.
var formProbe = null;
var PROBE_STOPPED = { stopped: true };

function stoppableProbe(opts, accountKey) {
  var run = { stop: null };
  var stopped = new Promise(function (resolve) {
    run.stop = function () {
      resolve(PROBE_STOPPED);
    };
  });
  formProbe = run;
  // Busy disabled it with everything else; it is the way out of the wait.
  $("api-form-cancel").disabled = false;
  return Promise.race([testApiFormOptions(opts, accountKey), stopped]).then(function (answer) {
    if (formProbe === run) formProbe = null;
    $("api-form-cancel").disabled = state.busy;
    return answer;
  });
}

function stopFormProbe() {
  if (formProbe === null) return false;
  formProbe.stop();
  return true;
}

function showProbeStopped() {
  $("api-test-spinner").classList.add("hidden");
  setApiTestStatus("stopped", t("api.testStopped"));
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
  withWork($("api-form-test"), function () {
    $("api-test-spinner").classList.remove("hidden");
    setApiTestStatus("pending", t("api.testing"));
    return stoppableProbe(opts, key).then(function (answer) {
      $("api-test-spinner").classList.add("hidden");
      if (answer === PROBE_STOPPED) {
        showProbeStopped();
      } else if (answer.ok === true) {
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
  var listed = listedKeys();
  // The spinner is Save's own, whether it was pressed or Enter was.
  var savedKey = null;
  withWork($("api-form-save"), function () {
    setApiTestStatus("pending", t(editing ? "api.testingBeforeUpdate" : "api.testingBeforeAdd"));
    var probeMessage = null;
    return stoppableProbe(opts, key).then(function (probe) {
      if (probe === PROBE_STOPPED) {
        showProbeStopped();
        return false;
      }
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
          var saved = answerRegistry(answer);
          savedKey = editing ? key : saved ? saved.active_account_key : null;
          resetApiForm();
        } else if (probeMessage !== null) {
          setApiTestStatus("error", "✕ " + probeMessage);
        } else {
          setApiTestStatus(null);
        }
        applyResult(answer, t(editing ? "toast.apiUpdated"
          : updatedListed(listed, answer) ? "toast.apiUpdatedActivated" : "toast.apiAdded"));
      });
    });
  }).then(function () {
    if (savedKey !== null || $("api-form").classList.contains("hidden")) focusAfterSave(savedKey);
  });
}

// The form closed under the focus: the keyboard goes on at the account just
// saved, or at Add API when its card is not drawn.
function focusAfterSave(savedKey) {
  if (!focusLost()) return;
  var card = typeof savedKey === "string" ? cardElement(savedKey) : null;
  var target = card ? focusableIn(card)[0] : null;
  if (!canFocus(target)) target = $("add-api-btn");
  if (canFocus(target)) target.focus();
}

// Enter in a field saves, as a form would submit; Escape closes like Cancel.
// An Enter that ends an input-method composition only confirms the text.
function onApiFormKeydown(e) {
  if (e.isComposing || e.keyCode === 229) return;
  if (e.key === "Escape") {
    // Already answered: it stopped the running probe (see installProviderFormHandlers).
    if (e.defaultPrevented) return;
    e.preventDefault();
    if (state.busy) return;
    resetApiForm();
    $("add-api-btn").focus();
  } else if (e.key === "Enter" && e.target.tagName === "INPUT") {
    e.preventDefault();
    onApiFormSave();
  }
}

// Cancel stops a running probe and leaves the form open as it was typed;
// otherwise it closes the form.
function onApiFormCancel() {
  if (stopFormProbe()) return;
  var hadFocus = $("api-form").contains(document.activeElement);
  resetApiForm();
  if (hadFocus) $("add-api-btn").focus();
}

function onAddApi() {
  if (state.busy) return;
  if ($("api-form").classList.contains("hidden")) openApiFormForAdd();
  else resetApiForm();
}

function installProviderFormHandlers() {
  $("add-api-btn").addEventListener("click", onAddApi);
  $("api-form-cancel").addEventListener("click", onApiFormCancel);
  // Escape stops a running probe wherever the focus is (the pressed Test
  // button was disabled under it), ahead of the toast's own Escape; a
  // dialog open meanwhile keeps its keys.
  document.addEventListener("keydown", function (e) {
    if (e.key !== "Escape" || dialogs.open || e.isComposing || e.keyCode === 229) return;
    if (stopFormProbe()) e.preventDefault();
  }, true);
  $("api-form-test").addEventListener("click", onApiFormTest);
  $("api-form-save").addEventListener("click", onApiFormSave);
  $("api-provider").addEventListener("change", applyApiProviderPreset);
  $("api-form").addEventListener("keydown", onApiFormKeydown);
  $("api-base-url").addEventListener("blur", function () {
    $("api-base-url").value = normalizeApiBaseUrl($("api-base-url").value);
  });
}
