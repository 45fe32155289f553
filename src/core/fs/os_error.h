#pragma once
// How an operating-system error reaches the user.

#include <string>

namespace trellick {

// "<strerror(errnum)> (os error <errnum>)"
std::string os_error_text(int errnum);

}  // namespace trellick
