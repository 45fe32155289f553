#pragma once
// Builders of the answers every command hands to the page, and of the
// registry payload the watcher sends with "registry-changed". Answers whose
// objects are key-ordered; the page receives their compact text. Those that
// carry the registry are written as text straight from the Registry.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/answers/answer.h"
#include "core/model/registry_model.h"
#include "core/util/json.h"

namespace trellick {

// {"ok": false, "error": message}
Json error_response(std::string_view message);
// "Internal error: {what}." for a fault that ended a command (a generic
// sentence when `what` is empty).
std::string internal_error_text(std::string_view what);
// {"ok": true, "registry": {"ok": true, "data": registry_to_value(registry)}};
// the registry is not read again from disk.
Answer registry_ok_response(const Registry& registry);
// {"ok": true, "data": registry_to_value(registry)}
Answer registry_payload(const Registry& registry);
// load_registry (no recovery): {"ok": true, "data": ...} or {"ok": false,
// "error": the load error text}. While registry.json is still the file last
// read or saved here, its payload is written once: a command's answer about
// the registry it saved (remember_answered_registry) or the last payload
// built here is handed out again, so the watcher's report of a save the page
// was already answered about costs no second writing of megabytes.
Answer registry_payload(const std::filesystem::path& codex_home);
// `answer`, a registry_ok_response of `saved` (as save_registry_shared
// answered it), holds the payload of registry.json for as long as the file
// stays as saved.
void remember_answered_registry(const std::filesystem::path& codex_home,
                                const std::shared_ptr<const Registry>& saved, const Answer& answer);
// When `answer` is an object whose "ok" is true, sets (replaces) its
// "registry" member to registry_payload(codex_home); any other answer is
// returned unchanged.
Answer attach_registry(Json answer, const std::filesystem::path& codex_home);
// Compact JSON text with the members of every object in ascending byte order.
std::string json_response_body(const Json& answer);
// The answer's own text, or its value's.
std::string json_response_body(Answer answer);
// The account key an export's `opts` names: a JSON string gives its trimmed
// text, an object the trimmed text of its "accountKey" string member; an
// empty result or any other value gives nothing. Absent counts as {}.
std::optional<std::string> account_key_from_value(const std::optional<Json>& opts);

}  // namespace trellick
