/*
 * Turns a moment and the version counters into the keywords of a run. stampMoment chooses the
 * moment, currentSeconds flattens it to a count of seconds, and addDerivedKeywords breaks that
 * count into calendar fields and formats them. The git keywords share parseEpochSeconds and
 * dateText, so a commit's date has the form of DATE.
 */
#include "revision/derived_keywords.h"

#include "failure.h"
#include "platform/clock.h"
#include "text/format.h"

namespace quillet {

std::int64_t currentSeconds(const platform::DateStamp& now) {
  using namespace std::chrono;
  // Day 1, minute 2 and three seconds' worth of ticks give 86400 + 120 + 3 = 86523.
  const auto moment = days{now.days} + minutes{now.minute} + seconds{now.tick / platform::ticksPerSecond};
  return duration_cast<seconds>(moment).count();
}

std::optional<std::int64_t> parseEpochSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The value before this step is at most latestEpochSeconds, so ten times it fits easily in 64
    // bits. Leading zeros are taken: "007" gives 7.
    seconds = seconds * 10 + (c - '0');
    // Checked at every digit, so that no count of digits can overflow.
    if (seconds > latestEpochSeconds) return std::nullopt;
  }
  return seconds;
}

platform::DateStamp stampMoment(platform::System& system) {
  const std::optional<std::string> epoch = system.Environment("SOURCE_DATE_EPOCH");
  // Only an absent variable falls back to the clock; an empty value fails to parse and throws.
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

void addDerivedKeywords(KeywordList& list, RevisionInfo& info, const platform::DateStamp& now) {
  using text::formatText;
  // Broken down once, so that DATE, TIME and DAY describe the same second.
  const platform::ClockData clock = platform::Amiga2Date(currentSeconds(now));

  std::string date = dateText(clock);
  list.addKeyword("DATE", date, EntryKind::derived);
  // Moved only after addKeyword has copied the text into the list.
  info.dateText = std::move(date);
  std::string time = formatText("%02.2ld:%02.2ld:%02.2ld", clock.hour, clock.min, clock.sec);
  list.addKeyword("TIME", time, EntryKind::derived);
  info.timeText = std::move(time);

  // Unpadded, unlike DATE: 5 March gives "5" and "3".
  list.addKeyword("DAY", formatText("%ld", clock.mday), EntryKind::derived);
  list.addKeyword("MONTH", formatText("%ld", clock.month), EntryKind::derived);
  list.addKeyword("YEAR", formatText("%ld", clock.year), EntryKind::derived);
  list.addKeyword("VERREV", formatText("%ld.%ld", info.version, info.revision), EntryKind::derived);
  const std::string fullVersion = formatText("%ld.%ld.%ld", info.version, info.revision, info.build);
  list.addKeyword("FULLVER", fullVersion, EntryKind::derived);
  list.addKeyword("FULLVERREV", fullVersion, EntryKind::derived);
  list.addKeyword("VERREVBUILD", fullVersion, EntryKind::derived);
}

}  // namespace quillet
