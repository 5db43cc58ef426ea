/*
 * Turns a moment and a set of version counters into the text of keywords that are computed rather
 * than stored. A date stamp, read from the system or fixed by SOURCE_DATE_EPOCH, is folded into
 * whole seconds, split into calendar fields and written out as digits. Two lookups build on this,
 * one for ISO and epoch forms, one for plain date, time and version forms. Both find a name's
 * index in a table, use that index as an enumerator, and make a value at its first request,
 * keeping it for later ones.
 */
#include "revision/derived_keywords.h"

#include <algorithm>

#include "failure.h"
#include "platform/clock.h"
#include "text/format.h"

namespace quillet {

std::int64_t currentSeconds(const platform::DateStamp& now) {
  using namespace std::chrono;
  // The tick count is cut to whole seconds, so parts of a second are dropped: day 1, minute 2 and
  // three seconds' worth of ticks give 86400 + 120 + 3 = 86523.
  const auto moment = days{now.days} + minutes{now.minute} + seconds{now.tick / platform::ticksPerSecond};
  return duration_cast<seconds>(moment).count();
}

// Takes decimal digits alone: a sign, a space or an empty text gives nullopt, while leading zeros
// do no harm ("0012" is 12).
std::optional<std::int64_t> parseEpochSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
    // Checked at every digit, so that no count of digits can overflow.
    if (seconds > latestEpochSeconds) return std::nullopt;
  }
  return seconds;
}

// An unset variable falls back to the system's clock, but one that is set and does not parse, even
// an empty one, throws instead of quietly using the current time.
platform::DateStamp stampMoment(platform::System& system) {
  const std::optional<std::string> epoch = system.Environment("SOURCE_DATE_EPOCH");
  if (!epoch) return system.DateStamp();
  const std::optional<std::int64_t> seconds = parseEpochSeconds(*epoch);
  if (!seconds) throw Failure(failure::EPOC);
  return platform::utcDateStamp(*seconds);
}

namespace {

text::NumberText dateText(const platform::ClockData& clock) {
  text::NumberText date;
  date.number(clock.mday, 2).put('.').number(clock.month, 2).put('.').number(clock.year, 4);
  return date;
}

text::NumberText timeText(const platform::ClockData& clock) {
  text::NumberText time;
  time.number(clock.hour, 2).put(':').number(clock.min, 2).put(':').number(clock.sec, 2);
  return time;
}

}  // namespace

std::string dateText(std::int64_t seconds) { return dateText(platform::Amiga2Date(seconds)).str(); }

text::NumberText dateText(const platform::DateStamp& now) {
  return dateText(platform::Amiga2Date(currentSeconds(now)));
}

text::NumberText timeText(const platform::DateStamp& now) {
  return timeText(platform::Amiga2Date(currentSeconds(now)));
}

namespace {

// The order must match momentKeywordNames, since a position in that table is cast to this type.
enum MomentKeyword : std::size_t { isoDate, isoTime, isoDateTime, epoch };

// A name that is not in the table gives the table's size, which callers test for before they use
// the index.
constexpr std::size_t momentIndexOf(std::string_view name) {
  return static_cast<std::size_t>(std::ranges::find(momentKeywordNames, name) - momentKeywordNames.begin());
}

std::string isoDateText(const platform::ClockData& clock) {
  return text::NumberText().number(clock.year, 4).put('-').number(clock.month, 2).put('-').number(clock.mday, 2).str();
}

constexpr std::int32_t minutesPerHour = 60;
constexpr std::int64_t secondsPerMinute = 60;

// "Z" for UTC, else "+hh:mm" or "-hh:mm".
std::string offsetText(std::int32_t utcOffset) {
  if (utcOffset == 0) return "Z";
  // The sign is split off first, because dividing a negative offset would make both parts
  // negative: -330 becomes 330, then 5 and 30, shown as "-05:30".
  const std::int32_t size = utcOffset < 0 ? -utcOffset : utcOffset;
  return text::NumberText()
      .put(utcOffset < 0 ? '-' : '+')
      .number(size / minutesPerHour, 2)
      .put(':')
      .number(size % minutesPerHour, 2)
      .str();
}

}  // namespace

bool isMomentKeyword(std::string_view name) { return momentIndexOf(name) < momentKeywordNames.size(); }

std::string momentKeywordValue(std::size_t index, const platform::DateStamp& now) {
  const std::int64_t seconds = currentSeconds(now);
  const platform::ClockData clock = platform::Amiga2Date(seconds);
  switch (static_cast<MomentKeyword>(index)) {
    case isoDate: return isoDateText(clock);
    case isoTime: return timeText(clock).str();
    case isoDateTime: return isoDateText(clock) + "T" + timeText(clock).str() + offsetText(now.utcOffset);
    case epoch:
      // The stamp holds local time, so the offset is taken away to reach UTC: at +02:00, 120
      // minutes, 7200 seconds are subtracted.
      return text::NumberText().number(platform::secondsSince1970(now) - now.utcOffset * secondsPerMinute).str();
  }
  return {};
}

// The pointer leads into this object's own storage, so it must not outlive the object. Nullptr
// means that the name is no moment keyword.
const KeywordEntry* MomentKeywords::find(std::string_view name) {
  const std::size_t index = momentIndexOf(name);
  if (index == momentKeywordNames.size()) return nullptr;
  Made& made = made_ ? *made_ : made_.emplace();
  if (!made.values[index]) {
    made.values[index] = momentKeywordValue(index, now_);
    made.entries[index] = {.name = momentKeywordNames[index], .value = *made.values[index], .derived = true};
  }
  return &made.entries[index];
}

namespace {

// Follows the order of derivedKeywordNames, for the same cast from position to enumerator.
enum DerivedKeyword : std::size_t { dateValue, timeValue, day, month, year, verRev, fullVer, fullVerRev, verRevBuild };

constexpr std::size_t derivedIndexOf(std::string_view name) {
  return static_cast<std::size_t>(std::ranges::find(derivedKeywordNames, name) - derivedKeywordNames.begin());
}

}  // namespace

bool isDerivedKeyword(std::string_view name) { return derivedIndexOf(name) < derivedKeywordNames.size(); }

// Expects `value` to be empty, since the number cases append to it. The calendar fields are worked
// out once, when a date or time keyword first needs them, and the version keywords never ask for
// them.
void DerivedKeywords::make(std::size_t index, text::NumberText& value) {
  const auto clock = [this]() -> const platform::ClockData& {
    return clock_ ? *clock_ : clock_.emplace(platform::Amiga2Date(currentSeconds(moment_)));
  };
  switch (static_cast<DerivedKeyword>(index)) {
    case dateValue: value = dateText(clock()); return;
    case timeValue: value = timeText(clock()); return;
    case day: value.number(clock().mday); return;
    case month: value.number(clock().month); return;
    case year: value.number(clock().year); return;
    case verRev: value.number(counters_.version).put('.').number(counters_.revision); return;
    case fullVer:
    case fullVerRev:
    case verRevBuild:
      value.number(counters_.version).put('.').number(counters_.revision).put('.').number(counters_.build);
      return;
  }
}

// FULLVERREV and VERREVBUILD show what FULLVER shows: the three share the value of the first made.
constexpr std::size_t valueIndexOf(std::size_t index) {
  // Positions 7 and 8 are sent to 6; the others keep a slot of their own.
  return index == fullVerRev || index == verRevBuild ? fullVer : index;
}

const KeywordEntry* DerivedKeywords::find(std::string_view name) {
  const std::size_t index = derivedIndexOf(name);
  if (index == derivedKeywordNames.size()) return nullptr;
  KeywordEntry& entry = entries_[index];
  // An empty name marks an entry not yet filled in.
  if (entry.name.empty()) {
    text::NumberText& value = values_[valueIndexOf(index)];
    // Tested apart from the entry, as a sibling may have filled the shared slot: with 2.5.17 made
    // for FULLVER, a second make for VERREVBUILD would append and give "2.5.172.5.17".
    if (value.view().empty()) make(index, value);
    entry = {.name = derivedKeywordNames[index], .value = value.view(), .derived = true};
  }
  return &entry;
}

}  // namespace quillet
