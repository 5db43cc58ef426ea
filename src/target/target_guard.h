#pragma once

#include <cstddef>

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"

namespace quillet {

// How much of an existing target the guard reads: the head of any header, and little to read.
inline constexpr std::size_t guardedStart = 64 * 1024;

// Refuses to overwrite a target that looks like a prototype, as when the target and the prototype
// were given in each other's place: one whose first guardedStart bytes hold a complete placeholder
// naming a keyword that the run knows (one of the list, or a git keyword). A target that is the
// prototype itself passes. Throws Failure SWAP with the target's path and the placeholder's name,
// and std::bad_alloc when memory is exhausted.
void guardTarget(platform::System& system, const KeywordList& list, const RevisionInfo& info);

}  // namespace quillet
