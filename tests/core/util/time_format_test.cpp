/*
 * Checks the UTC RFC 3339 formatter on fixed instants, and the shape of the current-time and
 * backup-stamp strings. The fraction has 0, 3, 6 or 9 digits, the fewest that hold the
 * nanoseconds, and the offset is always written as +00:00.
 */
#include "core/util/time_format.h"

#include <gtest/gtest.h>

#include <regex>

namespace trellick {
namespace {

TEST(Rfc3339Utc, FormatsWithOffsetAndMinimalFraction) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    const char* expected;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1700000000, 0, "2023-11-14T22:13:20+00:00"},
      {1700000000, 500000000, "2023-11-14T22:13:20.500+00:00"},
      {1700000000, 123456000, "2023-11-14T22:13:20.123456+00:00"},
      {1700000000, 1, "2023-11-14T22:13:20.000000001+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
      {951782400, 0, "2000-02-29T00:00:00+00:00"},
      {253402300799, 0, "9999-12-31T23:59:59+00:00"},
      {-62167219200, 0, "0000-01-01T00:00:00+00:00"},
      {253402300800, 0, ""},
  };
  // Years 0000 through 9999 are in range: 253402300799 is the last second of 9999, and one second
  // more yields an empty string. Negative seconds count back from 1970, so -1 is the last second
  // of 1969.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(rfc3339_utc(c.seconds, c.nanos), c.expected);
  }
}

TEST(Rfc3339Utc, NowHasTheWrittenForm) {
  std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(now_rfc3339_utc(), form)) << now_rfc3339_utc();
}

TEST(LocalBackupStamp, HasTheStampForm) {
  EXPECT_TRUE(std::regex_match(local_backup_stamp(), std::regex(R"(\d{8}-\d{6})")));
}

}  // namespace
}  // namespace trellick
