#pragma once
// Raw deflate (RFC 1951, no zlib or gzip framing) from zlib: the form a
// browser's DecompressionStream("deflate-raw") reads.

#include <string>
#include <string_view>

#include "core/util/result.h"

namespace trellick {

// The bytes of `data` deflated at zlib's fastest level: the texts it is for
// are JSON of repeated member names, which even that level makes some
// twenty times smaller, and speed counts more than the last percent.
Result<std::string> deflate_raw(std::string_view data);

}  // namespace trellick
