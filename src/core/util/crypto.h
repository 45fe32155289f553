#pragma once
// Hashing and randomness from OpenSSL's libcrypto.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace trellick {

std::array<uint8_t, 32> sha256_digest(std::string_view bytes);
// Lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view bytes);
// Lower-case hexadecimal of any bytes.
std::string hex_lower(const uint8_t* data, size_t size);
// `count` bytes from the system's cryptographic generator; fails only when
// the generator cannot be seeded.
Result<std::vector<uint8_t>> random_bytes(size_t count);
// Byte-wise equality whose time does not depend on where the texts differ
// (only on their lengths): for comparing secrets sent by a peer.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace trellick
