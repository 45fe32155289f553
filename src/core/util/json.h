#pragma once
// JSON helpers over nlohmann::json. Keys of nlohmann::json objects are kept in
// byte-wise order (std::map), which is the order every written file and every
// answer to the page needs for free values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/util/result.h"

namespace trellick {

using Json = nlohmann::json;

// Deepest nesting accepted from outside text; deeper input is a parse error,
// never a stack overflow.
inline constexpr int kMaxJsonDepth = 128;

// Parses one JSON value. Errors carry the reader's description with line and
// column. Nesting of kMaxJsonDepth levels or more is refused, counting the
// `outer_depth` levels a text cut from a larger document stood in there. A
// key given twice keeps the later value. Never throws.
Result<Json> parse_json(std::string_view text, int outer_depth = 0);

// Two-space indented text with sorted keys, non-ASCII as raw UTF-8, invalid
// UTF-8 replaced by U+FFFD, and no final line feed. Never throws.
std::string dump_pretty(const Json& value);
// dump_pretty plus one final line feed: the form of every JSON file we write.
std::string dump_file_text(const Json& value);
// Compact text (no spaces) with sorted keys: the form of answers to the page.
std::string dump_compact(const Json& value);

// The same JSON text with every character beyond ASCII written as a "\uXXXX"
// escape (two for one beyond the Basic Multilingual Plane); bytes that are
// not UTF-8 become "\ufffd". It reads back as the same value, and a script
// engine decodes pure ASCII text many times faster and holds it in half the
// memory. Only for JSON text: outside its strings JSON has no such
// characters.
std::string ascii_json_text(std::string_view json_text);

// Appends the two-space indented text of `value` to `out` as if it stood at
// nesting level `current_indent` / 2 (its closing line gets that indentation).
// Used by writers that need their own member order around free values.
void append_pretty(std::string& out, const Json& value, unsigned current_indent);
// Appends the compact text of `value` to `out`, byte for byte dump_compact's.
void append_compact(std::string& out, const Json& value);
// Appends a JSON string literal (escaped, invalid UTF-8 replaced), the same
// bytes in pretty and compact text.
void append_json_string(std::string& out, std::string_view text);

// Non-throwing lookups. They answer nothing when `value` is not an object,
// the member is missing, or it has another type.
const Json* json_member(const Json& value, std::string_view key);
std::optional<std::string> json_string(const Json& value, std::string_view key);
std::optional<bool> json_bool(const Json& value, std::string_view key);
// Integers only (a float member gives nothing); fits in int64.
std::optional<int64_t> json_int(const Json& value, std::string_view key);
// The same reading of a value itself.
std::optional<int64_t> json_as_int(const Json& value);
// Any number, as a double.
std::optional<double> json_number(const Json& value, std::string_view key);

// What a value is, in the words of every type error the page receives:
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_value_text(const Json& value);
// "invalid type: {unexpected_value_text}, expected {expected}"
std::string invalid_type_text(const Json& value, std::string_view expected);

}  // namespace trellick
