#include "platform/clock.h"

#include <chrono>

namespace quillet::platform {
namespace {

using namespace std::chrono;

constexpr sys_days epoch = year{1978} / January / 1;
constexpr std::uint32_t secondsPerDay = 24 * 60 * 60;

}  // namespace

ClockData Amiga2Date(std::uint32_t seconds) {
  const year_month_day date{epoch + days{seconds / secondsPerDay}};
  const std::uint32_t secondOfDay = seconds % secondsPerDay;
  return ClockData{
      .sec = static_cast<int>(secondOfDay % 60),
      .min = static_cast<int>(secondOfDay / 60 % 60),
      .hour = static_cast<int>(secondOfDay / 3600),
      .mday = static_cast<int>(static_cast<unsigned>(date.day())),
      .month = static_cast<int>(static_cast<unsigned>(date.month())),
      .year = static_cast<int>(date.year()),
  };
}

platform::DateStamp toDateStamp(const ClockData& fields, std::int32_t ticks) {
  const sys_days day{year{fields.year} / fields.month / fields.mday};
  return platform::DateStamp{
      .days = static_cast<std::int32_t>((day - epoch).count()),
      .minute = fields.hour * 60 + fields.min,
      .tick = fields.sec * ticksPerSecond + ticks,
  };
}

}  // namespace quillet::platform
