/*
 * Builds the answers that commands send, and writes the registry's answers straight to compact
 * text. registry_payload for a Codex home first asks the registry cache for the registry matching
 * the file's current identity. It then reuses the memoized payload text if that text belongs to
 * the very same shared registry object. remember_answered_registry fills that memo from a
 * successful answer's text after a save, so the next read reuses those bytes. attach_registry
 * splices the payload into a successful command answer. The memo is one process-wide slot guarded
 * by a mutex.
 */
#include "core/answers/answers.h"

#include <mutex>

#include "core/registry/registry_cache.h"
#include "core/registry/registry_store.h"
#include "core/util/text.h"

namespace trellick {

Json error_response(std::string_view message) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["error"] = std::string(message);
  return answer;
}

// Examples: "" gives "Internal error: an unexpected fault stopped the command." and "disk full"
// gives "Internal error: disk full.". A trailing period is never doubled.
std::string internal_error_text(std::string_view what) {
  std::string text = "Internal error: ";
  text.append(what.empty() ? "an unexpected fault stopped the command" : what);
  if (text.back() != '.') text.push_back('.');
  return text;
}

namespace {

constexpr std::string_view kPayloadOpening = R"({"data":)";
constexpr std::string_view kPayloadClosing = R"(,"ok":true})";
constexpr std::string_view kOkOpening = R"({"ok":true,"registry":)";

// The payload text last written of a registry that the registry cache
// remembers. Held weakly: once the cache moves on, it is gone with it.
class PayloadMemo {
 public:
  std::optional<std::string> find(const std::filesystem::path& path,
                                  const std::shared_ptr<const Registry>& registry) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A hit needs the same path, and the weak pointer must still resolve to the same object; this
    // compares pointers, not contents. The caller gets a copy of the slice.
    if (path != path_ || registry == nullptr || registry_.lock() != registry) return std::nullopt;
    return text_->substr(from_, size_);
  }

  // The payload is `size` bytes of `text` from `from`.
  void put(const std::filesystem::path& path, const std::shared_ptr<const Registry>& registry,
           std::shared_ptr<const std::string> text, size_t from, size_t size) {
    // The single slot is overwritten. Sharing the text lets the payload be a slice of a larger
    // answer without copying it here.
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    registry_ = registry;
    text_ = std::move(text);
    from_ = from;
    size_ = size;
  }

 private:
  std::mutex mutex_;
  std::filesystem::path path_;
  std::weak_ptr<const Registry> registry_;
  std::shared_ptr<const std::string> text_;
  size_t from_ = 0, size_ = 0;
};

PayloadMemo& payload_memo() {
  static PayloadMemo memo;
  return memo;
}

}  // namespace

Answer registry_ok_response(const Registry& registry) {
  // The result is {"ok":true,"registry":{"data":...,"ok":true}}, with keys in sorted order at both
  // levels.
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
  const std::filesystem::path path = registry_path(codex_home);
  // If the file has no identity, or the cache holds nothing for it, the registry is read through
  // load_registry, which reports any error.
  if (const std::optional<FileIdentity> identity = file_identity(path)) {
    if (std::shared_ptr<const Registry> kept = shared_cached_registry(path, *identity)) {
      if (std::optional<std::string> text = payload_memo().find(path, kept)) {
        return Answer::from_compact_text(std::move(*text));
      }
      std::string out(kPayloadOpening);
      append_registry_compact(out, *kept);
      out.append(kPayloadClosing);
      // The memo gets its own copy because `out` is moved into the answer.
      payload_memo().put(path, kept, std::make_shared<const std::string>(out), 0, out.size());
      return Answer::from_compact_text(std::move(out));
    }
  }
  Result<Registry> loaded = load_registry(codex_home);
  if (!loaded) {
    Json payload = Json::object();
    payload["ok"] = false;
    payload["error"] = loaded.error();
    // A load failure becomes a value answer, not text.
    return payload;
  }
  return registry_payload(loaded.value());
}

void remember_answered_registry(const std::filesystem::path& codex_home,
                                const std::shared_ptr<const Registry>& saved,
                                const Answer& answer) {
  if (saved == nullptr || !answer.is_text()) return;
  auto text = std::make_shared<const std::string>(answer.body());
  // Only text that starts with the ok opening and has at least one more byte qualifies.
  if (text->size() < kOkOpening.size() + 1 ||
      text->compare(0, kOkOpening.size(), kOkOpening) != 0) {
    return;
  }
  // Up to the answer's own closing brace.
  const size_t size = text->size() - kOkOpening.size() - 1;
  payload_memo().put(registry_path(codex_home), saved, std::move(text), kOkOpening.size(), size);
}

Answer attach_registry(Json answer, const std::filesystem::path& codex_home) {
  if (!answer.is_object()) return answer;
  auto ok = answer.find("ok");
  // A missing, non-boolean or false "ok" leaves the answer as it is, without a registry.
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
  // A bare string or an object's "accountKey" is accepted. Both are trimmed, and a blank result
  // counts as absent.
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
