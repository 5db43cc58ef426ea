#pragma once

#include <cstddef>

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"
#include "target/prototype.h"

namespace quillet {

// Expands the prototype with the list and puts the expansion in place of the target file named
// by `info`, atomically. Returns the bytes written. Throws Failure ETAR when the target cannot be
// opened for writing, WTAR when writing it fails, RPRO when reading the prototype fails, KEYL for
// an overlong placeholder name, and std::bad_alloc when memory is exhausted; in every such case an
// existing target keeps its content.
std::size_t writeTarget(platform::System& system, Prototype& prototype, const KeywordList& list,
                        const RevisionInfo& info);

}  // namespace quillet
