/*
 * Formats times: a local-clock stamp through strftime, and RFC 3339 UTC text computed with the
 * C++20 calendar types. now_rfc3339_utc splits the system clock into whole seconds and nanoseconds
 * and passes them to rfc3339_utc, which returns "" for anything outside the four-digit-year range.
 */
#include "core/util/time_format.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace trellick {

namespace {

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr int64_t kMinSeconds = -62167219200;
constexpr int64_t kMaxSeconds = 253402300799;

}  // namespace

std::string local_backup_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  // The format yields 15 characters, well inside the buffer; strftime would return 0 if it did not
  // fit.
  size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
  return std::string(buffer, n);
}

bool rfc3339_representable(int64_t seconds) {
  return seconds >= kMinSeconds && seconds <= kMaxSeconds;
}

std::string rfc3339_utc(int64_t seconds, uint32_t nanos) {
  if (!rfc3339_representable(seconds)) return std::string();
  if (nanos > 999999999) nanos = 999999999;
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  // The proleptic Gregorian calendar; days start at midnight also before 1970.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> time{at - day};
  char buffer[64];
  int n = std::snprintf(
      buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
      static_cast<long long>(time.seconds().count()));
  std::string out(buffer, static_cast<size_t>(n));
  if (nanos != 0) {
    char fraction[16];
    // For example, 500000000 gives ".500", 250000 gives ".000250" and 1500 gives ".000001500".
    if (nanos % 1000000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03u", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06u", nanos / 1000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09u", nanos);
    }
    out += fraction;
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339_utc() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  int64_t seconds = nanos / 1000000000;
  int64_t fraction = nanos % 1000000000;
  // Division truncates toward zero, so before the epoch the remainder is negative. For example,
  // -1500000000 ns gives -1 s and -500000000 ns, which this adjusts to -2 s and 500000000 ns.
  if (fraction < 0) {
    fraction += 1000000000;
    --seconds;
  }
  return rfc3339_utc(seconds, static_cast<uint32_t>(fraction));
}

}  // namespace trellick
