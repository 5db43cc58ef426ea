#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace quillet::platform {
namespace {

std::string shown(const ClockData& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", c.mday, c.month, c.year, c.hour, c.min, c.sec);
  return text;
}

// Seconds since 1 January 1978, 00:00, and the moment they name.
struct Moment {
  std::uint32_t seconds;
  const char* expected;
};

constexpr Moment moments[] = {
    {0, "01.01.1978 00:00:00"},
    {59, "01.01.1978 00:00:59"},
    {86399, "01.01.1978 23:59:59"},
    {86400, "02.01.1978 00:00:00"},
    {31535999, "31.12.1978 23:59:59"},
    {31536000, "01.01.1979 00:00:00"},
    {694223999, "31.12.1999 23:59:59"},
    {694224000, "01.01.2000 00:00:00"},
    {699321600, "29.02.2000 00:00:00"},  // a century divisible by 400 is a leap year
    {1456749296, "29.02.2024 12:34:56"},
    {1456790400, "01.03.2024 00:00:00"},
    {1457168823, "05.03.2024 09:07:03"},
    {3855081599, "28.02.2100 23:59:59"},  // 2100 is no leap year
    {3855081600, "01.03.2100 00:00:00"},
    {4294967295, "07.02.2114 06:28:15"},  // the last second the count can hold
};

TEST(Amiga2Date, GivesTheCalendarFieldsOfTheSeconds) {
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.seconds);
    EXPECT_EQ(shown(Amiga2Date(moment.seconds)), moment.expected);
  }
}

TEST(ToDateStamp, CountsDaysMinutesAndTicksThatAmiga2DateReadsBack) {
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.expected);
    const ClockData fields = Amiga2Date(moment.seconds);
    const DateStamp stamp = toDateStamp(fields, 37);
    EXPECT_GE(stamp.minute, 0);
    EXPECT_LT(stamp.minute, 24 * 60);
    EXPECT_EQ(stamp.tick % ticksPerSecond, 37);
    EXPECT_LT(stamp.tick, 60 * ticksPerSecond);
    const std::uint64_t seconds = std::uint64_t{86400} * static_cast<std::uint32_t>(stamp.days) +
                                  static_cast<std::uint64_t>(stamp.minute) * 60 +
                                  static_cast<std::uint64_t>(stamp.tick / ticksPerSecond);
    EXPECT_EQ(seconds, moment.seconds);
  }
}

TEST(ToDateStamp, SplitsAKnownMoment) {
  const DateStamp stamp = toDateStamp({.sec = 3, .min = 7, .hour = 9, .mday = 5, .month = 3, .year = 2024}, 12);
  EXPECT_EQ(stamp.days, 16865);
  EXPECT_EQ(stamp.minute, 9 * 60 + 7);
  EXPECT_EQ(stamp.tick, 3 * ticksPerSecond + 12);

  const DateStamp epoch = toDateStamp({.sec = 0, .min = 0, .hour = 0, .mday = 1, .month = 1, .year = 1978}, 0);
  EXPECT_EQ(epoch.days, 0);
  EXPECT_EQ(epoch.minute, 0);
  EXPECT_EQ(epoch.tick, 0);
}

}  // namespace
}  // namespace quillet::platform
