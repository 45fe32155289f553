#pragma once
// The time texts the program writes: backup stamps and RFC 3339 UTC times.

#include <cstdint>
#include <string>

namespace trellick {

// Local time "%Y%m%d-%H%M%S", the stamp of backup copies.
std::string local_backup_stamp();
// True when `seconds` after the Unix epoch falls in years 0000 to 9999, the
// range RFC 3339 can write.
bool rfc3339_representable(int64_t seconds);
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00": the fraction only when
// `nanos` is non-zero, with the fewest of 3, 6 or 9 digits that show it.
// `nanos` above 999999999 is clamped. Outside rfc3339_representable: "".
std::string rfc3339_utc(int64_t seconds, uint32_t nanos);
// The current time in that form.
std::string now_rfc3339_utc();

}  // namespace trellick
