#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <string>

#include "platform/system.h"
#include "revision/keyword_list.h"

namespace quillet {

// How much of an existing target the guard reads: the head of any header, and little to read.
inline constexpr std::size_t guardedStart = 64 * 1024;

// Refuses a prototype that is the revision file itself, by whatever path or link: its lines
// would be stamped into the target. `prototype` is the file that system.Open gave for its path,
// null when it did not open. Asks the system nothing. Throws Failure PREV with the prototype's
// path and the revision file's.
void guardPrototype(const platform::ReadableFile* prototype, const std::string& prototypePath,
                    const platform::ReadableFile& revisionFile, const std::string& revisionPath);

// An existing target as the guard found it: the file open, to be replaced through (see
// System::BeginReplacementOfOpened), and its first bytes as read then, which tell a new content
// that differs from it without reading it again. Empty when it did not open or holds nothing.
struct GuardedTarget {
  std::unique_ptr<platform::ReadableFile> file;
  std::pmr::string start;
};

// Refuses to overwrite a target that is the revision file itself, by whatever path or link, which
// would lose every counter: Failure TREV with the target's path and the revision file's. Refuses
// to overwrite a target that looks like a prototype, as when the target and the prototype were
// given in each other's place: one whose first guardedStart bytes hold a complete placeholder
// naming a keyword that the run knows (one of the list, or a git keyword). A target that is the
// prototype itself passes. Throws Failure SWAP with the target's path and the placeholder's name,
// and std::bad_alloc when memory is exhausted. A target that does not exist yet passes both.
// Returns the target as it opened it and what it read of it.
GuardedTarget guardTarget(platform::System& system, const KeywordList& list, const std::string& target,
                          const std::string& proto, const platform::ReadableFile& revisionFile,
                          const std::string& revisionPath);

}  // namespace quillet
