#include "core/util/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace trellick {

Result<std::string> deflate_raw(std::string_view data) {
  z_stream stream{};
  // Negative window bits: raw deflate, without a header or a check value.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return make_error("the deflate stream cannot be set up");
  std::string out;
  // zlib counts in uInt; a text beyond that is fed in pieces.
  constexpr size_t kPiece = std::numeric_limits<uInt>::max();
  size_t fed = 0;
  int status = Z_OK;
  char buffer[64 * 1024];
  do {
    const size_t piece = std::min(kPiece, data.size() - fed);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    stream.avail_in = static_cast<uInt>(piece);
    fed += piece;
    const int flush = fed == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        return make_error("the deflate stream failed");
      }
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (fed < data.size());
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return make_error("the deflate stream did not end");
  return out;
}

}  // namespace trellick
