#pragma once

#include <cstdint>

#include "platform/system.h"

namespace quillet::platform {

// The calendar fields of a moment.
struct ClockData {
  int sec = 0;    // 0 to 59
  int min = 0;    // 0 to 59
  int hour = 0;   // 0 to 23
  int mday = 0;   // 1 to 31
  int month = 0;  // 1 to 12
  int year = 0;   // four digits
};

// The calendar fields of a count of seconds since 1 January 1978, 00:00; a count below 0 lies
// before that. Right for every moment from 1970 to 9999. No time zone is applied: the count is
// already in the time that the fields are to show.
ClockData Amiga2Date(std::int64_t seconds);

// The stamp of the moment that `fields` describe, plus `ticks` (0 to 49) into its second; its
// offset from UTC 0.
platform::DateStamp toDateStamp(const ClockData& fields, std::int32_t ticks);

// The seconds since 1 January 1970, 00:00, of the moment that `stamp` shows, both in one time.
std::int64_t secondsSince1970(const platform::DateStamp& stamp);

// The minutes that the local time `local` is ahead of UTC, when it shows the moment
// `utcSecondsSince1970` UTC: rounded to whole minutes, so that a leap second read as the second
// before it does not matter.
std::int32_t utcOffsetOf(const platform::DateStamp& local, std::int64_t utcSecondsSince1970);

// The stamp, in UTC (its offset 0), of the moment `seconds` after 1 January 1970, 00:00 UTC, for a count from 0
// to that of 31 December 9999, 23:59:59. Its days are below 0 before 1978.
platform::DateStamp utcDateStamp(std::int64_t secondsSince1970);

}  // namespace quillet::platform
