#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"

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

// The keywords that addDerivedKeywords adds, in its order (a test holds the two together).
inline constexpr std::array<std::string_view, 9> derivedKeywordNames{
    "DATE", "TIME", "DAY", "MONTH", "YEAR", "VERREV", "FULLVER", "FULLVERREV", "VERREVBUILD"};

// Adds, at the head of the list and marked derived, the keywords that come from the clock and
// the counters: DATE, TIME, DAY, MONTH, YEAR, VERREV, FULLVER, FULLVERREV and VERREVBUILD, so
// that they hide revision-file entries of the same names. Puts the DATE and TIME texts into
// `info`. Throws std::bad_alloc when memory is exhausted.
void addDerivedKeywords(KeywordList& list, RevisionInfo& info, const platform::DateStamp& now);

}  // namespace quillet
