#include "core/answers/registry_spans.h"

#include <array>
#include <cstring>

namespace trellick {
namespace {

constexpr size_t kNone = std::string_view::npos;

// Just past the string literal that starts at `at` (a quote). A quote ends
// it unless an odd run of backslashes stands before it.
size_t skip_string(std::string_view text, size_t at) {
  const char* const data = text.data();
  for (size_t i = at + 1; i < text.size();) {
    const void* found = std::memchr(data + i, '"', text.size() - i);
    if (found == nullptr) return kNone;
    const size_t quote = static_cast<size_t>(static_cast<const char*>(found) - data);
    size_t backslashes = 0;
    while (quote - backslashes > at + 1 && data[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    i = quote + 1;
  }
  return kNone;
}

// The bytes that matter between strings while skipping an object or array.
constexpr std::array<bool, 256> kStructural = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("\"{}[]")) table[c] = true;
  return table;
}();

// Just past the value that starts at `at`. Objects and arrays are skipped by
// counting brackets outside strings, without recursion, so no depth of
// nesting can exhaust the stack.
size_t skip_value(std::string_view text, size_t at) {
  if (at >= text.size()) return kNone;
  const char first = text[at];
  if (first == '"') return skip_string(text, at);
  if (first == '{' || first == '[') {
    const char* const data = text.data();
    size_t depth = 0;
    for (size_t i = at; i < text.size();) {
      const char c = data[i];
      if (!kStructural[static_cast<unsigned char>(c)]) {
        ++i;
      } else if (c == '"') {
        i = skip_string(text, i);
        if (i == kNone) return kNone;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++i;
      } else if (--depth == 0) {
        return i + 1;
      } else {
        ++i;
      }
    }
    return kNone;
  }
  // A number, true, false or null: up to the delimiter after it.
  size_t i = at;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ':')
    ++i;
  return i == at ? kNone : i;
}

// Where member `name` of the object at `at` starts its value; the members
// before it are skipped, the value itself is not. Nothing when `at` holds no
// object, the member is missing, or the object does not scan.
size_t member_value(std::string_view text, size_t at, std::string_view name) {
  if (at >= text.size() || text[at] != '{') return kNone;
  size_t i = at + 1;
  while (i < text.size() && text[i] == '"') {
    const size_t key_end = skip_string(text, i);
    if (key_end == kNone || key_end >= text.size() || text[key_end] != ':') return kNone;
    if (text.substr(i + 1, key_end - i - 2) == name) return key_end + 1;
    const size_t value_end = skip_value(text, key_end + 1);
    if (value_end == kNone || value_end >= text.size() || text[value_end] != ',') return kNone;
    i = value_end + 1;
  }
  return kNone;
}

// From just after a member's value inside an object to just past that
// object's end, over the members after it.
size_t finish_object(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size() && text[i] == ',') {
    const size_t key_end =
        i + 1 < text.size() && text[i + 1] == '"' ? skip_string(text, i + 1) : kNone;
    if (key_end == kNone || key_end >= text.size() || text[key_end] != ':') return kNone;
    i = skip_value(text, key_end + 1);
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
  if (spans.open == kNone || text[spans.open] != '[') return std::nullopt;

  // One pass over the accounts, which are nearly all of the text.
  size_t i = spans.open + 1;
  while (i < text.size() && text[i] != ']') {
    if (text[i] != '{') return std::nullopt;
    const size_t end = skip_value(text, i);
    if (end == kNone || end >= text.size()) return std::nullopt;
    spans.accounts.push_back(text.substr(i, end - i));
    i = end;
    if (text[i] == ',' && i + 1 < text.size() && text[i + 1] == '{') ++i;
  }
  if (i >= text.size()) return std::nullopt;
  spans.close = i;

  // The rest must close every object around the array, and end the text.
  size_t at = spans.close + 1;
  for (size_t n = around.size(); n > 0 && at != kNone; --n) at = finish_object(text, at);
  if (at != text.size()) return std::nullopt;
  return spans;
}

}  // namespace trellick
