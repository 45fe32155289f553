#pragma once
// Finding where values stand in JSON text without building them: a registry
// of ten thousand accounts runs to megabytes, and cutting it at its accounts
// takes a fraction of the time a reader needs to build it. The scan counts
// brackets outside strings, without recursion (no depth of nesting can
// exhaust the stack), and checks no more than it says: text it finds places
// in is not thereby valid JSON.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace trellick {

inline constexpr size_t kNoJsonPlace = std::string_view::npos;

// The first place at or after `at` that is no JSON white space.
size_t skip_json_space(std::string_view text, size_t at);
// Just past the value that starts at `at`: a string, an object or array (by
// its brackets), or a number or literal (up to the next delimiter or white
// space). kNoJsonPlace when it does not end.
size_t skip_json_value(std::string_view text, size_t at);

// At a member's key (a quote) inside an object: sets `key` to the key's
// text between its quotes (escapes as they stand) and answers where the
// member's value starts. kNoJsonPlace when no key and colon stand there.
size_t skip_json_key(std::string_view text, size_t at, std::string_view* key);

struct JsonArrayItems {
  std::vector<std::string_view> items;  // each item's text, white space around it left out
  size_t end = kNoJsonPlace;            // just past the closing "]"
};

// The items of the array that starts at `at` ("["), views into `text`.
// Nothing when it does not scan as an array.
std::optional<JsonArrayItems> split_json_array(std::string_view text, size_t at);

}  // namespace trellick
