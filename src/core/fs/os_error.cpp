#include "core/fs/os_error.h"

#include <cstring>

namespace trellick {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r: thread-safe and returns the text (maybe not in buffer).
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace trellick
