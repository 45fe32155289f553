#pragma once
// Base64 (RFC 4648) in the forms the identity tokens, file keys and the
// sign-in need. Decoders are strict: anything non-canonical is refused.

#include <optional>
#include <string>
#include <string_view>

namespace trellick {

// URL-safe alphabet, no "=".
std::string base64url_encode_unpadded(std::string_view bytes);
// URL-safe alphabet; refuses "=", foreign characters, a length of 4n+1 and
// non-zero trailing bits.
std::optional<std::string> base64url_decode_unpadded(std::string_view text);
// URL-safe alphabet with exactly the canonical padding (length a multiple of
// 4, "=" only at the end, trailing bits zero).
std::optional<std::string> base64url_decode_padded(std::string_view text);

}  // namespace trellick
