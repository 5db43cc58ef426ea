#pragma once

#include <cstdint>

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"

namespace quillet {

// The seconds since 1 January 1978, 00:00 local time, that a stamp describes; the part of a
// second is dropped.
std::uint32_t currentSeconds(const platform::DateStamp& now);

// Adds, at the head of the list and marked derived, the keywords that come from the clock and
// the counters: DATE, TIME, DAY, MONTH, YEAR, VERREV, FULLVER, FULLVERREV and VERREVBUILD, so
// that they hide revision-file entries of the same names. Puts the DATE and TIME texts into
// `info`. Throws std::bad_alloc when memory is exhausted.
void addDerivedKeywords(KeywordList& list, RevisionInfo& info, const platform::DateStamp& now);

}  // namespace quillet
