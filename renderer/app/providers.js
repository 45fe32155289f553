// How a provider account is named on its card, and which preset of the
// provider form it belongs to, read from its provider id, endpoint and model.

// Built-in hosts shared with the core; the asset packer fills them in.
var VOLCENGINE_ARK_MARKER = ".@@kVolcengineArkDomain@@/api/v3";
var BYTEPLUS_ARK_MARKER = ".@@kBytePlusArkDomain@@/api/v3";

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
