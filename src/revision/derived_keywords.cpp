#include "revision/derived_keywords.h"

#include <algorithm>

#include "failure.h"
#include "platform/clock.h"
#include "text/format.h"

namespace quillet {

std::int64_t currentSeconds(const platform::DateStamp& now) {
  using namespace std::chrono;
  const auto moment = days{now.days} + minutes{now.minute} + seconds{now.tick / platform::ticksPerSecond};
  return duration_cast<seconds>(moment).count();
}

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

platform::DateStamp stampMoment(platform::System& system) {
  const std::optional<std::string> epoch = system.Environment("SOURCE_DATE_EPOCH");
  if (!epoch) return system.DateStamp();
  const std::optional<std::int64_t> seconds = parseEpochSeconds(*epoch);
  if (!seconds) throw Failure(failure::EPOC);
  return platform::utcDateStamp(*seconds);
}

namespace {

std::string dateText(const platform::ClockData& clock) {
  return text::formatText("%02.2ld.%02.2ld.%04.4ld", clock.mday, clock.month, clock.year);
}

}  // namespace

std::string dateText(std::int64_t seconds) { return dateText(platform::Amiga2Date(seconds)); }

namespace {

enum MomentKeyword : std::size_t { isoDate, isoTime, isoDateTime, epoch };

constexpr std::size_t momentIndexOf(std::string_view name) {
  return static_cast<std::size_t>(std::ranges::find(momentKeywordNames, name) - momentKeywordNames.begin());
}

std::string isoDateText(const platform::ClockData& clock) {
  return text::formatText("%04.4ld-%02.2ld-%02.2ld", clock.year, clock.month, clock.mday);
}

std::string isoTimeText(const platform::ClockData& clock) {
  return text::formatText("%02.2ld:%02.2ld:%02.2ld", clock.hour, clock.min, clock.sec);
}

constexpr std::int32_t minutesPerHour = 60;
constexpr std::int64_t secondsPerMinute = 60;

// "Z" for UTC, else "+hh:mm" or "-hh:mm".
std::string offsetText(std::int32_t utcOffset) {
  if (utcOffset == 0) return "Z";
  const std::int32_t size = utcOffset < 0 ? -utcOffset : utcOffset;
  return text::formatText("%s%02.2ld:%02.2ld", utcOffset < 0 ? "-" : "+", size / minutesPerHour, size % minutesPerHour);
}

}  // namespace

bool isMomentKeyword(std::string_view name) { return momentIndexOf(name) < momentKeywordNames.size(); }

std::string momentKeywordValue(std::size_t index, const platform::DateStamp& now) {
  const std::int64_t seconds = currentSeconds(now);
  const platform::ClockData clock = platform::Amiga2Date(seconds);
  switch (static_cast<MomentKeyword>(index)) {
    case isoDate: return isoDateText(clock);
    case isoTime: return isoTimeText(clock);
    case isoDateTime: return isoDateText(clock) + "T" + isoTimeText(clock) + offsetText(now.utcOffset);
    case epoch: return text::formatText("%ld", platform::secondsSince1970(now) - now.utcOffset * secondsPerMinute);
  }
  return {};
}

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

DateTimeTexts addDerivedKeywords(KeywordList& list, const Counters& counters, const platform::DateStamp& now) {
  using text::formatText;
  const platform::ClockData clock = platform::Amiga2Date(currentSeconds(now));
  DateTimeTexts texts{.date = dateText(clock),
                      .time = formatText("%02.2ld:%02.2ld:%02.2ld", clock.hour, clock.min, clock.sec)};
  list.addKeyword("DATE", texts.date, EntryKind::derived);
  list.addKeyword("TIME", texts.time, EntryKind::derived);

  list.addKeyword("DAY", formatText("%ld", clock.mday), EntryKind::derived);
  list.addKeyword("MONTH", formatText("%ld", clock.month), EntryKind::derived);
  list.addKeyword("YEAR", formatText("%ld", clock.year), EntryKind::derived);
  list.addKeyword("VERREV", formatText("%ld.%ld", counters.version, counters.revision), EntryKind::derived);
  const std::string fullVersion = formatText("%ld.%ld.%ld", counters.version, counters.revision, counters.build);
  list.addKeyword("FULLVER", fullVersion, EntryKind::derived);
  list.addKeyword("FULLVERREV", fullVersion, EntryKind::derived);
  list.addKeyword("VERREVBUILD", fullVersion, EntryKind::derived);
  return texts;
}

}  // namespace quillet
