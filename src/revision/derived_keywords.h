#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"
#include "text/format.h"

namespace quillet {

// The seconds since 1 January 1978, 00:00, that a stamp describes, below 0 before it; the part of
// a second is dropped.
std::int64_t currentSeconds(const platform::DateStamp& now);

// The last second that SOURCE_DATE_EPOCH may name: 31 December 9999, 23:59:59 UTC, the last one
// that a four-digit year shows.
inline constexpr std::int64_t latestEpochSeconds = 253'402'300'799;

// The seconds since 1970 that a SOURCE_DATE_EPOCH value names: decimal digits alone, no sign, no
// blank, at most latestEpochSeconds. nullopt for any other text, the empty one included.
std::optional<std::int64_t> parseEpochSeconds(std::string_view text);

// The moment whose date and time the run stamps: when SOURCE_DATE_EPOCH is set, the one it names,
// in UTC, so that two builds of the same sources write the same bytes; otherwise the system's
// local time now. Throws Failure EPOC when the variable is set to a value that parseEpochSeconds
// does not take.
platform::DateStamp stampMoment(platform::System& system);

// The DATE text of the moment `seconds` after 1 January 1978, 00:00: "05.03.2024".
std::string dateText(std::int64_t seconds);

// The DATE and TIME texts of the moment `now`: "05.03.2024" and "09:07:03".
text::NumberText dateText(const platform::DateStamp& now);
text::NumberText timeText(const platform::DateStamp& now);

// The keywords that come from the clock and the counters, which DerivedKeywords makes.
inline constexpr std::array<std::string_view, 9> derivedKeywordNames{
    "DATE", "TIME", "DAY", "MONTH", "YEAR", "VERREV", "FULLVER", "FULLVERREV", "VERREVBUILD"};

// Whether `name` is one of derivedKeywordNames.
bool isDerivedKeyword(std::string_view name);

// The keywords of the run's moment in the forms that other tools read, which MomentKeywords makes.
inline constexpr std::array<std::string_view, 4> momentKeywordNames{"ISODATE", "ISOTIME", "ISODATETIME", "EPOCH"};

// Whether `name` is one of momentKeywordNames.
bool isMomentKeyword(std::string_view name);

// The value of the keyword momentKeywordNames[index] for the moment `now`: ISODATE "2024-03-05",
// ISOTIME "09:07:03", ISODATETIME "2024-03-05T09:07:03+05:30" (its offset from UTC, or "Z" when the
// offset is 0, as under SOURCE_DATE_EPOCH) and EPOCH, the seconds since 1970 UTC: "1709609823".
// Throws std::bad_alloc when memory is exhausted.
std::string momentKeywordValue(std::size_t index, const platform::DateStamp& now);

// The keywords of momentKeywordNames, each made at the first lookup of its name, so that a run
// that names none pays nothing for them. A revision-file line or a define of the name hides one,
// since a project may have used the name before the program made it: they are asked only for a
// name that the list lacks.
class MomentKeywords {
 public:
  // `now` must outlive the object.
  explicit MomentKeywords(const platform::DateStamp& now) : now_(now) {}

  // The entry of `name`, marked derived, when it is one of momentKeywordNames; null for any other
  // name. Throws std::bad_alloc when memory is exhausted.
  const KeywordEntry* find(std::string_view name);

 private:
  struct Made {
    std::array<std::optional<std::string>, momentKeywordNames.size()> values;
    std::array<KeywordEntry, momentKeywordNames.size()> entries;
  };

  const platform::DateStamp& now_;
  std::optional<Made> made_;  // at the first name of them, so that a run that names none makes nothing
};

// The keywords of derivedKeywordNames, each made at the first lookup of its name from the run's
// moment and counters, so that a run that names none makes none. They take the place of
// revision-file entries of the same names, since the run makes them itself; a define may not take
// their names. Each value lies in the object: making one takes no memory.
class DerivedKeywords {
 public:
  // `counters` and `moment` must outlive the object, as they are to be shown.
  DerivedKeywords(const Counters& counters, const platform::DateStamp& moment) : counters_(counters), moment_(moment) {}

  // The entry of `name`, marked derived, when it is one of derivedKeywordNames; null for any
  // other name.
  const KeywordEntry* find(std::string_view name);

 private:
  // Writes the value of derivedKeywordNames[index] into `value`, which is empty.
  void make(std::size_t index, text::NumberText& value);

  const Counters& counters_;
  const platform::DateStamp& moment_;
  std::optional<platform::ClockData> clock_;  // of the moment, at the first keyword that shows it
  // Empty until made; keywords that show the same text share one (see find).
  std::array<text::NumberText, derivedKeywordNames.size()> values_;
  std::array<KeywordEntry, derivedKeywordNames.size()> entries_;  // a name that is empty is not made yet
};

}  // namespace quillet
