#include "core/answers/registry_spans.h"

#include "core/util/json_scan.h"

namespace trellick {
namespace {

constexpr size_t kNone = kNoJsonPlace;

// Where member `name` of the object at `at` starts its value; the members
// before it are skipped, the value itself is not. Nothing when `at` holds no
// object, the member is missing, or the object does not scan.
size_t member_value(std::string_view text, size_t at, std::string_view name) {
  if (at >= text.size() || text[at] != '{') return kNone;
  size_t i = skip_json_space(text, at + 1);
  while (i < text.size() && text[i] == '"') {
    std::string_view key;
    const size_t value = skip_json_key(text, i, &key);
    if (value == kNone) return kNone;
    if (key == name) return value;
    const size_t next = skip_json_space(text, skip_json_value(text, value));
    if (next >= text.size() || text[next] != ',') return kNone;
    i = skip_json_space(text, next + 1);
  }
  return kNone;
}

// From just after a member's value inside an object to just past that
// object's end, over the members after it.
size_t finish_object(std::string_view text, size_t at) {
  size_t i = skip_json_space(text, at);
  while (i < text.size() && text[i] == ',') {
    std::string_view key;
    const size_t value = skip_json_key(text, skip_json_space(text, i + 1), &key);
    if (value == kNone) return kNone;
    i = skip_json_space(text, skip_json_value(text, value));
  }
  return i < text.size() && text[i] == '}' ? i + 1 : kNone;
}

bool object_at(std::string_view text, size_t at) {
  return at < text.size() && text[at] == '{';
}

}  // namespace

std::optional<RegistrySpans> find_registry_accounts(std::string_view text) {
  // The objects the accounts array stands in, outermost first.
  std::vector<size_t> around = {0};
  RegistrySpans spans;
  if (!object_at(text, 0)) return std::nullopt;
  if (const size_t data = member_value(text, 0, "data"); object_at(text, data)) {
    around.push_back(data);
  } else if (const size_t holder = member_value(text, 0, "registry"); object_at(text, holder)) {
    const size_t inner = member_value(text, holder, "data");
    if (!object_at(text, inner)) return std::nullopt;
    spans.place = RegistryPlace::kRegistryMember;
    around.push_back(holder);
    around.push_back(inner);
  } else {
    return std::nullopt;
  }
  spans.open = member_value(text, around.back(), "accounts");
  // One pass over the accounts, which are nearly all of the text.
  std::optional<JsonArrayItems> accounts = split_json_array(text, spans.open);
  if (!accounts) return std::nullopt;
  for (std::string_view account : accounts->items) {
    if (account[0] != '{') return std::nullopt;
  }
  spans.accounts = std::move(accounts->items);
  spans.close = accounts->end - 1;

  // The rest must close every object around the array, and end the text.
  size_t at = accounts->end;
  for (size_t n = around.size(); n > 0 && at != kNone; --n) at = finish_object(text, at);
  if (at != text.size()) return std::nullopt;
  return spans;
}

}  // namespace trellick
