/*
 * Finds byte offsets where JSON strings, values, keys and array items end, answering kNoJsonPlace
 * on failure. skip_string jumps between quotes with memchr and counts the backslashes before each
 * one. skip_json_value uses skip_string to step over strings while counting brackets through a
 * byte table. skip_json_key and split_json_array build on both, with skip_json_space between
 * tokens. Every offset and returned view points into the text the caller passed.
 */
#include "core/util/json_scan.h"

#include <array>
#include <cstring>

namespace trellick {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Just past the string literal that starts at `at` (a quote). A quote ends
// it unless an odd run of backslashes stands before it.
size_t skip_string(std::string_view text, size_t at) {
  const char* const data = text.data();
  for (size_t i = at + 1; i < text.size();) {
    // memchr jumps to the next candidate quote, which is then checked for escaping.
    const void* found = std::memchr(data + i, '"', text.size() - i);
    if (found == nullptr) return kNoJsonPlace;
    const size_t quote = static_cast<size_t>(static_cast<const char*>(found) - data);
    size_t backslashes = 0;
    while (quote - backslashes > at + 1 && data[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    i = quote + 1;
  }
  return kNoJsonPlace;
}

// The bytes that matter between strings while skipping an object or array.
constexpr std::array<bool, 256> kStructural = [] {
  // Bytes outside this table are passed over one per step.
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("\"{}[]")) table[c] = true;
  return table;
}();

}  // namespace

size_t skip_json_space(std::string_view text, size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

size_t skip_json_value(std::string_view text, size_t at) {
  if (at >= text.size()) return kNoJsonPlace;
  const char first = text[at];
  if (first == '"') return skip_string(text, at);
  if (first == '{' || first == '[') {
    const char* const data = text.data();
    // "{" and "[" share one counter, so any closing bracket lowers it whatever opened the level.
    size_t depth = 0;
    for (size_t i = at; i < text.size();) {
      const char c = data[i];
      if (!kStructural[static_cast<unsigned char>(c)]) {
        ++i;
      } else if (c == '"') {
        i = skip_string(text, i);
        if (i == kNoJsonPlace) return kNoJsonPlace;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++i;
      } else if (--depth == 0) {
        return i + 1;
      } else {
        ++i;
      }
    }
    return kNoJsonPlace;
  }
  size_t i = at;
  // A number or literal ends at a delimiter or white space: "12," stops at the comma. Starting on
  // a delimiter gives an empty run, which is kNoJsonPlace.
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ':' &&
         !is_space(text[i]))
    ++i;
  return i == at ? kNoJsonPlace : i;
}

size_t skip_json_key(std::string_view text, size_t at, std::string_view* key) {
  if (at >= text.size() || text[at] != '"') return kNoJsonPlace;
  const size_t end = skip_string(text, at);
  if (end == kNoJsonPlace) return kNoJsonPlace;
  *key = text.substr(at + 1, end - at - 2);
  const size_t colon = skip_json_space(text, end);
  if (colon >= text.size() || text[colon] != ':') return kNoJsonPlace;
  return skip_json_space(text, colon + 1);
}

std::optional<JsonArrayItems> split_json_array(std::string_view text, size_t at) {
  if (at >= text.size() || text[at] != '[') return std::nullopt;
  JsonArrayItems out;
  size_t i = skip_json_space(text, at + 1);
  // "[ ]" gives no items, with end just past "]".
  if (i < text.size() && text[i] == ']') {
    out.end = i + 1;
    return out;
  }
  while (i < text.size()) {
    const size_t end = skip_json_value(text, i);
    if (end == kNoJsonPlace) return std::nullopt;
    out.items.push_back(text.substr(i, end - i));
    const size_t next = skip_json_space(text, end);
    // Text that ends after an item with no "]" is not an array.
    if (next >= text.size()) return std::nullopt;
    if (text[next] == ']') {
      out.end = next + 1;
      return out;
    }
    // A trailing comma such as "[1,]" also fails, because skip_json_value at "]" finds an empty
    // run.
    if (text[next] != ',') return std::nullopt;
    i = skip_json_space(text, next + 1);
  }
  return std::nullopt;
}

}  // namespace trellick
