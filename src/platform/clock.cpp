#include "platform/clock.h"

#include <chrono>

namespace quillet::platform {
namespace {

using namespace std::chrono;

constexpr sys_days epoch = year{1978} / January / 1;

// The days since the epoch and the seconds into the day of a moment, the day rounded down, so
// that a moment before the epoch still has a time of day from 00:00:00 to 23:59:59.
struct DayAndSecond {
  sys_days day;
  seconds secondOfDay;
};

DayAndSecond split(sys_seconds moment) {
  const sys_days day = floor<days>(moment);
  return {day, moment - day};
}

}  // namespace

ClockData Amiga2Date(std::int64_t count) {
  const auto [day, secondOfDay] = split(epoch + seconds{count});
  const year_month_day date{day};
  const hh_mm_ss time{secondOfDay};
  return ClockData{
      .sec = static_cast<int>(time.seconds().count()),
      .min = static_cast<int>(time.minutes().count()),
      .hour = static_cast<int>(time.hours().count()),
      .mday = static_cast<int>(static_cast<unsigned>(date.day())),
      .month = static_cast<int>(static_cast<unsigned>(date.month())),
      .year = static_cast<int>(date.year()),
  };
}

platform::DateStamp toDateStamp(const ClockData& fields, std::int32_t ticks) {
  const sys_days day{year{fields.year} / fields.month / fields.mday};
  return platform::DateStamp{
      .days = static_cast<std::int32_t>((day - epoch).count()),
      .minute = static_cast<std::int32_t>(minutes{hours{fields.hour} + minutes{fields.min}}.count()),
      .tick = fields.sec * ticksPerSecond + ticks,
  };
}

std::int64_t secondsSince1970(const platform::DateStamp& stamp) {
  const sys_seconds moment = epoch + days{stamp.days} + minutes{stamp.minute} + seconds{stamp.tick / ticksPerSecond};
  return moment.time_since_epoch().count();
}

std::int32_t utcOffsetOf(const platform::DateStamp& local, std::int64_t utcSecondsSince1970) {
  // Rounded half away from zero by hand: every run makes the offset, and chrono's rounding costs more.
  constexpr seconds halfAMinute = seconds{minutes{1}} / 2;
  const seconds ahead{secondsSince1970(local) - utcSecondsSince1970};
  return static_cast<std::int32_t>((ahead + (ahead < seconds{0} ? -halfAMinute : halfAMinute)) / minutes{1});
}

platform::DateStamp utcDateStamp(std::int64_t secondsSince1970) {
  const auto [day, secondOfDay] = split(sys_seconds{seconds{secondsSince1970}});
  const auto minute = floor<minutes>(secondOfDay);
  return platform::DateStamp{
      .days = static_cast<std::int32_t>((day - epoch).count()),
      .minute = static_cast<std::int32_t>(minute.count()),
      .tick = static_cast<std::int32_t>((secondOfDay - minute).count()) * ticksPerSecond,
  };
}

}  // namespace quillet::platform
