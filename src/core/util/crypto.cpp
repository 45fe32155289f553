/*
 * Wraps OpenSSL's libcrypto for SHA-256, lower-case hex, random bytes and comparison whose time
 * does not depend on content. sha256_hex feeds sha256_digest into hex_lower, and no state is
 * shared.
 */
#include "core/util/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace trellick {

std::array<uint8_t, 32> sha256_digest(std::string_view bytes) {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string hex_lower(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so byte 0x3f gives "3f".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  auto digest = sha256_digest(bytes);
  return hex_lower(digest.data(), digest.size());
}

Result<std::vector<uint8_t>> random_bytes(size_t count) {
  std::vector<uint8_t> out(count);
  size_t done = 0;
  while (done < count) {
    // RAND_bytes takes an int count, so requests above INT_MAX are filled in chunks.
    int chunk = static_cast<int>(std::min<size_t>(count - done, INT_MAX));
    if (RAND_bytes(out.data() + done, chunk) != 1) {
      return make_error("The system random number generator is not available.");
    }
    done += static_cast<size_t>(chunk);
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // A length mismatch returns at once, which is why time depends on the lengths.
  if (a.size() != b.size()) return false;
  // Two empty texts are equal without calling CRYPTO_memcmp.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace trellick
