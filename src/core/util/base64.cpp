/*
 * Encodes bytes as unpadded URL-safe base64 and decodes it back strictly. The padded decoder
 * checks and strips "=" and then hands the body to the same unpadded decoder. Encoding packs each
 * three bytes into 24 bits and writes four 6-bit indices into the alphabet. Decoding gathers 6
 * bits per character and writes a byte each time 8 are held, so it needs no group bookkeeping.
 */
#include "core/util/base64.h"

#include <array>
#include <cstdint>

namespace trellick {

namespace {

constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_unpadded(std::string_view bytes, const char* alphabet) {
  std::string out;
  // This reserves the padded length, an upper bound: 4 bytes reserve 8 characters though only 6
  // are written.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  size_t rest = bytes.size() - i;
  // One leftover byte (8 bits) needs two characters, the second holding 2 data bits and 4 zero
  // bits. Two bytes (16 bits) need three characters.
  if (rest == 1) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
  } else if (rest == 2) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
  }
  return out;
}

// Gives the index of `c` in kUrlSafe, or -1 for any other character, "=" included.
int url_safe_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Decodes unpadded URL-safe text, refusing a dangling sixth bit group and
// non-zero bits after the last whole byte.
std::optional<std::string> decode_unpadded(std::string_view text) {
  // A 4n+1 length leaves a last character of only 6 bits, too few for a byte: 5 characters are 30
  // bits, which make 3 bytes plus 6 spare bits.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = url_safe_value(c);
    if (v < 0) return std::nullopt;
    // Older bits shift out of the top of the 32-bit buffer unnoticed, because only the low `bits`
    // plus 8 bits are ever read.
    buffer = (buffer << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((buffer >> bits) & 0xFF));
    }
  }
  // The 2 or 4 leftover bits must be zero. "AA" decodes to one zero byte, while "AB" leaves 4 bits
  // of value 1 and is refused.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64url_encode_unpadded(std::string_view bytes) {
  return encode_unpadded(bytes, kUrlSafe);
}

std::optional<std::string> base64url_decode_unpadded(std::string_view text) {
  return decode_unpadded(text);
}

std::optional<std::string> base64url_decode_padded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // At most two "=" are counted. Any "=" that stands earlier reaches decode_unpadded and is
  // refused there as a foreign character.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string_view body = text.substr(0, text.size() - padding);
  // Padding is canonical only when it completes the last group exactly.
  size_t rest = body.size() % 4;
  // For example, "QUI=" has padding 1 and a body "QUI" with rest 3, and "QQ==" has padding 2 and a
  // body "QQ" with rest 2.
  if ((padding == 0 && rest != 0) || (padding == 1 && rest != 3) || (padding == 2 && rest != 2)) {
    return std::nullopt;
  }
  return decode_unpadded(body);
}

}  // namespace trellick
