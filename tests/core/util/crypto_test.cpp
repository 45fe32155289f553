/*
 * Pins sha256_hex to the standard digests of the empty string and "abc", and checks that
 * sha256_digest gives the same bytes. Also checks that random_bytes returns the requested size, is
 * empty for zero, and gives differing draws.
 */
#include "core/util/crypto.h"

#include <gtest/gtest.h>

namespace trellick {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto digest = sha256_digest("abc");
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[31], 0xad);
}

TEST(RandomBytes, GivesTheRequestedCountAndVaries) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two 32-byte draws are equal only with probability 2^-256.
  EXPECT_NE(*a, *b);
  auto none = random_bytes(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace trellick
