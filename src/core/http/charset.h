#pragma once
// Turns the bytes of a response body into UTF-8 text by the charset of its
// Content-Type, the way browsers do: a byte-order mark wins over the label,
// an unknown or missing label means UTF-8, ISO-8859-1 and its aliases mean
// windows-1252, and every malformed sequence becomes U+FFFD.

#include <string>
#include <string_view>

namespace trellick {

// The charset parameter of a Content-Type value, lower-cased and unquoted;
// empty when there is none.
std::string charset_from_content_type(std::string_view content_type);

// Decodes `bytes` to UTF-8. Never fails: undecodable input is replaced, and
// `*replaced` (when given) tells whether anything was.
std::string decode_body(std::string_view bytes, std::string_view content_type,
                        bool* replaced = nullptr);

// Replaces every malformed UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace trellick
