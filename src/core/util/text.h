#pragma once
// Unicode-aware text helpers shared by every reader of user and peer text.

#include <string>
#include <string_view>

namespace trellick {

// Removes Unicode White_Space code points at both ends. Invalid UTF-8 bytes
// count as non-space and stay in place.
std::string trim_unicode(std::string_view text);
// Full Unicode lower-case mapping (root locale: "İ" gives "i̇", a final
// sigma becomes "ς"). Invalid UTF-8 sequences become U+FFFD.
std::string to_lower_unicode(std::string_view text);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Lower-cases ASCII letters only: for protocol tokens (header names, charsets, hosts).
std::string to_lower_ascii(std::string_view text);

}  // namespace trellick
