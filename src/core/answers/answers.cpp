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

std::string internal_error_text(std::string_view what) {
  std::string text = "Internal error: ";
  text.append(what.empty() ? "an unexpected fault stopped the command" : what);
  if (text.back() != '.') text.push_back('.');
  return text;
}

namespace {

constexpr std::string_view kPayloadOpening = R"({"data":)";
constexpr std::string_view kPayloadClosing = R"(,"ok":true})";

}  // namespace

Answer registry_ok_response(const Registry& registry) {
  constexpr std::string_view opening = R"({"ok":true,"registry":)";
  std::string out;
  out.append(opening).append(kPayloadOpening);
  append_registry_compact(out, registry);
  out.append(kPayloadClosing).append("}");
  return Answer::from_compact_text(std::move(out));
}

Answer registry_payload(const Registry& registry) {
  std::string out(kPayloadOpening);
  append_registry_compact(out, registry);
  out.append(kPayloadClosing);
  return Answer::from_compact_text(std::move(out));
}

Answer registry_payload(const std::filesystem::path& codex_home) {
  Result<Registry> loaded = load_registry(codex_home);
  if (!loaded) {
    Json payload = Json::object();
    payload["ok"] = false;
    payload["error"] = loaded.error();
    return payload;
  }
  return registry_payload(loaded.value());
}

Answer attach_registry(Json answer, const std::filesystem::path& codex_home) {
  if (!answer.is_object()) return answer;
  auto ok = answer.find("ok");
  if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) return answer;
  return answer_with_member(answer, "registry", registry_payload(codex_home));
}

std::string json_response_body(const Json& answer) {
  return dump_compact(answer);
}

std::string json_response_body(Answer answer) {
  return std::move(answer).body();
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
