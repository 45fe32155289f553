#include "core/answers/answers.h"

#include "core/registry/registry_store.h"
#include "core/util/text.h"

namespace trellick {

Json error_response(std::string_view message) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["error"] = std::string(message);
  return answer;
}

Json registry_ok_response(const Registry& registry) {
  Json payload = Json::object();
  payload["ok"] = true;
  payload["data"] = registry_to_value(registry);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["registry"] = std::move(payload);
  return answer;
}

Json registry_payload(const std::filesystem::path& codex_home) {
  Result<Registry> loaded = load_registry(codex_home);
  Json payload = Json::object();
  if (!loaded) {
    payload["ok"] = false;
    payload["error"] = loaded.error();
    return payload;
  }
  payload["ok"] = true;
  payload["data"] = registry_to_value(loaded.value());
  return payload;
}

Json attach_registry(Json answer, const std::filesystem::path& codex_home) {
  if (!answer.is_object()) return answer;
  auto ok = answer.find("ok");
  if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) return answer;
  answer["registry"] = registry_payload(codex_home);
  return answer;
}

std::string json_response_body(const Json& answer) {
  return dump_compact(answer);
}

std::optional<std::string> account_key_from_value(const std::optional<Json>& opts) {
  if (!opts) return std::nullopt;
  std::optional<std::string> raw;
  if (opts->is_string()) {
    raw = opts->get<std::string>();
  } else if (opts->is_object()) {
    raw = json_string(*opts, "accountKey");
  }
  if (!raw) return std::nullopt;
  std::string trimmed = trim_unicode(*raw);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace trellick
