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

// The calendar fields of a count of seconds since 1 January 1978, 00:00. No time zone is applied:
// the count is already local time.
ClockData Amiga2Date(std::uint32_t seconds);

// The stamp of the moment that `fields` describe, plus `ticks` (0 to 49) into its second.
platform::DateStamp toDateStamp(const ClockData& fields, std::int32_t ticks);

}  // namespace quillet::platform
