/*
 * Checks the base64url helpers against the RFC 4648 test strings and pins down which inputs each
 * decoder refuses. The unpadded decoder rejects padding, stray characters, impossible lengths and
 * nonzero leftover bits. The padded decoder accepts only the exact padding a length needs.
 */
#include "core/util/base64.h"

#include <gtest/gtest.h>

namespace trellick {
namespace {

TEST(Base64, EncodesRfc4648Vectors) {
  struct Case {
    const char* bytes;
    const char* url_unpadded;
    const char* url_padded;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg=="},
      {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg=="},
      {"fooba", "Zm9vYmE", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "-_8", "-_8="},
      {"a::b", "YTo6Yg", "YTo6Yg=="},
  };
  // Each case runs the encoder and both decoders, so all three stay consistent. The 0xfb 0xff
  // bytes land on the two alphabet characters where base64url differs from standard base64.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base64url_encode_unpadded(c.bytes), c.url_unpadded);
    EXPECT_EQ(base64url_decode_unpadded(c.url_unpadded), c.bytes);
    EXPECT_EQ(base64url_decode_padded(c.url_padded), c.bytes);
  }
}

TEST(Base64, UnpaddedDecoderIsStrict) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"Zg", "f"},
      {"Zg==", std::nullopt},
      {"Zh", std::nullopt},  // trailing bits set
      {"Z", std::nullopt},
      {"Zm8+", std::nullopt},
      {"Zm 8", std::nullopt},
      {"-_8", "\xfb\xff"},
      {"", ""},
  };
  // "Z" fails because one character holds only six bits, less than a byte; "+" belongs to the
  // standard alphabet, not the URL one; and an empty string decodes to empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64url_decode_unpadded(c.text), c.expected);
  }
}

TEST(Base64, PaddedDecoderNeedsCanonicalPadding) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zm8==", std::nullopt},
      {"Zm9v====", std::nullopt},
      {"Z===", std::nullopt},
      {"Zh==", std::nullopt},
      {"Zg=a", std::nullopt},
      {"", ""},
  };
  // Padded input needs a length that is a multiple of four and exactly the padding its last group
  // requires, so "Zg=" and "Zm8==" fail, as does any character after "=".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64url_decode_padded(c.text), c.expected);
  }
}

}  // namespace
}  // namespace trellick
