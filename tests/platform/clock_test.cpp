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

// The seconds from 1 January 1970 to 1 January 1978.
constexpr std::int64_t secondsBefore1978 = 252'460'800;

// Seconds since 1 January 1978, 00:00, and the moment they name.
struct Moment {
  std::int64_t seconds;
  const char* expected;
};

constexpr Moment moments[] = {
    {-secondsBefore1978, "01.01.1970 00:00:00"},
    {-secondsBefore1978 + 86399, "01.01.1970 23:59:59"},
    {-1, "31.12.1977 23:59:59"},  // a 32-bit unsigned count wrapped this to 07.02.2114
    {0, "01.01.1978 00:00:00"},
    {86399, "01.01.1978 23:59:59"},
    {86400, "02.01.1978 00:00:00"},
    {31536000, "01.01.1979 00:00:00"},
    {694223999, "31.12.1999 23:59:59"},
    {699321600, "29.02.2000 00:00:00"},  // a century divisible by 400 is a leap year
    {1456749296, "29.02.2024 12:34:56"},
    {1457168823, "05.03.2024 09:07:03"},
    {1895022847, "19.01.2038 03:14:07"},  // the last second of a signed 32-bit count since 1970
    {1895022848, "19.01.2038 03:14:08"},
    {3855081599, "28.02.2100 23:59:59"},  // 2100 is no leap year
    {3855081600, "01.03.2100 00:00:00"},
    {4042506495, "07.02.2106 06:28:15"},  // the last second of an unsigned 32-bit count since 1970
    {4042506496, "07.02.2106 06:28:16"},
    {4294967295, "07.02.2114 06:28:15"},  // the last second of an unsigned 32-bit count since 1978
    {4294967296, "07.02.2114 06:28:16"},
    {253149839999, "31.12.9999 23:59:59"},
};

TEST(Amiga2Date, GivesTheCalendarFieldsOfTheSeconds) {
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.seconds);
    EXPECT_EQ(shown(Amiga2Date(moment.seconds)), moment.expected);
  }
}

std::int64_t secondsOf(const DateStamp& stamp) {
  return std::int64_t{stamp.days} * 86400 + std::int64_t{stamp.minute} * 60 + stamp.tick / ticksPerSecond;
}

void expectInRange(const DateStamp& stamp) {
  EXPECT_GE(stamp.minute, 0);
  EXPECT_LT(stamp.minute, 24 * 60);
  EXPECT_GE(stamp.tick, 0);
  EXPECT_LT(stamp.tick, 60 * ticksPerSecond);
}

TEST(ToDateStamp, CountsDaysMinutesAndTicksThatAmiga2DateReadsBack) {
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.expected);
    const DateStamp stamp = toDateStamp(Amiga2Date(moment.seconds), 37);
    expectInRange(stamp);
    EXPECT_EQ(stamp.tick % ticksPerSecond, 37);
    EXPECT_EQ(secondsOf(stamp), moment.seconds);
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

TEST(UtcDateStamp, StampsSecondsSince1970InUtc) {
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.expected);
    const DateStamp stamp = utcDateStamp(moment.seconds + secondsBefore1978);
    expectInRange(stamp);
    EXPECT_EQ(stamp.tick % ticksPerSecond, 0);
    EXPECT_EQ(shown(Amiga2Date(secondsOf(stamp))), moment.expected);
  }
  // The reproducible-builds convention's example.
  EXPECT_EQ(shown(Amiga2Date(secondsOf(utcDateStamp(1'700'000'000)))), "14.11.2023 22:13:20");
}

TEST(SecondsSince1970, CountsTheSecondsThatTheFieldsShow) {
  for (const Moment& moment : moments) {
    EXPECT_EQ(secondsSince1970(toDateStamp(Amiga2Date(moment.seconds), 49)), moment.seconds + secondsBefore1978)
        << moment.expected;
  }
}

// The local fields of a moment and the moment in UTC give the zone's offset, east or west, by whole
// and half hours; a clock that shows a leap second as the second before it, or reads the two a
// little apart, still gives the whole minute.
TEST(UtcOffsetOf, GivesTheMinutesThatTheLocalTimeIsAheadOfUtc) {
  const std::int64_t utc = 1'700'000'000;
  for (const std::int32_t offset : {0, 60, 330, 345, -210, -570, 840, -720}) {
    const DateStamp local = toDateStamp(Amiga2Date(utc - secondsBefore1978 + std::int64_t{offset} * 60), 0);
    EXPECT_EQ(utcOffsetOf(local, utc), offset);
    EXPECT_EQ(utcOffsetOf(local, utc + 1), offset) << "a leap second";
    EXPECT_EQ(utcOffsetOf(local, utc - 29), offset);
  }
}

}  // namespace
}  // namespace quillet::platform
