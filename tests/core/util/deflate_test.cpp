/*
 * Round-trips deflate_raw output through zlib's raw inflate, which is the decoding
 * DecompressionStream("deflate-raw") applies, over inputs from empty to very large. Also checks
 * that a large registry-shaped document compresses at least fivefold.
 */
#include "core/util/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace trellick {
namespace {

// What DecompressionStream("deflate-raw") does with the bytes.
std::string inflate_raw(const std::string& bytes) {
  z_stream stream{};
  // A window-bits value of -15 tells zlib to expect raw deflate data, with no zlib header or
  // checksum.
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[4096];
  int status = Z_OK;
  // Each pass offers the whole buffer and appends what inflate produced. Any status other than
  // Z_OK, including Z_BUF_ERROR on truncated input, ends the loop and is then caught by the
  // Z_STREAM_END check.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the stream";
  inflateEnd(&stream);
  return out;
}

// Repeats one account object with a numbered key and a multibyte alias; 10000 of them give a large
// input full of the repetition deflate exploits.
std::string registry_like(int accounts) {
  std::string text = "{\"accounts\":[";
  for (int i = 0; i < accounts; ++i) {
    if (i > 0) text += ",";
    text += "{\"account_key\":\"user-" + std::to_string(i) + "::acct-" + std::to_string(i) +
            "\",\"alias\":\"\xe5\xb7\xa5\xe4\xbd\x9c\",\"email\":\"person" + std::to_string(i) +
            "@example.com\",\"last_usage\":null}";
  }
  return text + "]}";
}

TEST(DeflateRaw, InflatesBackToEveryByte) {
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
  // Past one output buffer of the writer, and far past it.
  for (const std::string& data :
       {std::string(), std::string("x"), every_byte, registry_like(3), registry_like(10000)}) {
    Result<std::string> deflated = deflate_raw(data);
    ASSERT_TRUE(deflated.ok()) << deflated.error();
    EXPECT_EQ(inflate_raw(deflated.value()), data) << data.size() << " bytes";
  }
}

TEST(DeflateRaw, ARegistryOfManyAccountsShrinksManyTimes) {
  const std::string data = registry_like(10000);
  Result<std::string> deflated = deflate_raw(data);
  ASSERT_TRUE(deflated.ok());
  // Passes only when five times the compressed size is still below the input size, e.g. under
  // 200000 bytes for a one-million-byte input.
  EXPECT_LT(deflated->size() * 5, data.size());
}

}  // namespace
}  // namespace trellick
