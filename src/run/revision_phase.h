#pragma once

#include <memory>
#include <string>

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/revision_reader.h"
#include "run/command_line.h"
#include "run/reporter.h"

namespace quillet {

// Opens the revision file and locks it, so that runs at the same time on one file take their
// turns: the run holds the lock until it ends, so that each run reads the counters that the run
// before it wrote, and the target that the last run writes matches the file. A run that only reads
// takes the lock shared. Throws Failure NREV when the file does not open.
std::unique_ptr<platform::ReadableFile> openRevisionFile(platform::System& system, const Reporter& reporter,
                                                         const std::string& revisionPath, platform::LockMode mode);

// Reads the open revision file into `list` and `info`, raising the counters, and ends the reading's
// progress line. Throws Failure RREV or EPOC, and std::bad_alloc when memory is exhausted.
RevisionRead readRevision(platform::System& system, const Reporter& reporter, platform::ReadableFile& revisionFile,
                          const std::string& revisionPath, KeywordList& list, RevisionInfo& info);

// Requires a prototype and a target path: throws Failure NPRO or NTAR.
void requirePaths(const RevisionInfo& info);

// Puts the command line's defines at the head of the list, where they hide the revision file's
// lines; marked derived, they are never written back.
void addDefines(KeywordList& list, const std::vector<Define>& defines);

// Writes the file back when the reading changed a counter, and prints the summary line. Returns
// false when the file needed writing back and could not be written, which is a warning only.
bool writeBackRevision(platform::System& system, const Reporter& reporter, const platform::ReadableFile& revisionFile,
                       const std::string& revisionPath, const KeywordList& list, const RevisionInfo& info,
                       const RevisionRead& read);

}  // namespace quillet
