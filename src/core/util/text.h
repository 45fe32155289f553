#pragma once
// Unicode-aware text helpers shared by every reader of user and peer text.

#include <string>
#include <string_view>
#include <vector>

namespace trellick {

// Removes Unicode White_Space code points at both ends. Invalid UTF-8 bytes
// count as non-space and stay in place.
std::string trim_unicode(std::string_view text);
// The pieces of `text` between runs of Unicode White_Space; none when the
// text is empty or all space. Invalid UTF-8 bytes count as non-space.
std::vector<std::string> split_unicode_whitespace(std::string_view text);
// Full Unicode lower-case mapping (root locale: "İ" gives "i̇", a final
// sigma becomes "ς"). Invalid UTF-8 sequences become U+FFFD.
std::string to_lower_unicode(std::string_view text);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Lower-cases ASCII letters only: for protocol tokens (header names, charsets, hosts).
std::string to_lower_ascii(std::string_view text);
char to_lower_ascii(char c);
// Equal when lower-casing ASCII letters only makes them equal.
bool equals_ascii_ci(std::string_view a, std::string_view b);
// At most the first `count` code points of `text`; a cut never splits a UTF-8
// sequence (an invalid byte counts as one code point).
std::string first_code_points(std::string_view text, size_t count);
// The pieces between runs of Unicode White_Space joined by one space each:
// nothing at either end, every inner run one space.
std::string collapse_unicode_space(std::string_view text);

}  // namespace trellick
