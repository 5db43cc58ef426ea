#pragma once

#include <memory>
#include <string>

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "run/command_line.h"
#include "run/reporter.h"

namespace quillet {

// Opens the revision file and locks it, so that runs at the same time on one file take their
// turns: the run holds the lock until it ends, so that each run reads the counters that the run
// before it wrote, and the target that the last run writes matches the file. Throws Failure NREV
// when the file does not open.
std::unique_ptr<platform::ReadableFile> openRevisionFile(platform::System& system, const Reporter& reporter,
                                                         const std::string& revisionPath);

// Reads the open revision file into `list` and `info`, raising the counters; requires a prototype
// and a target path; writes the file back when a counter was raised or added; prints the summary
// line. Returns false when the file needed writing back and could not be written, which is a
// warning only. Throws Failure RREV, NPRO or NTAR, and std::bad_alloc when memory is exhausted;
// the file is then not written.
bool revisionPhase(platform::System& system, const Reporter& reporter, platform::ReadableFile& revisionFile,
                   const std::string& revisionPath, KeywordList& list, RevisionInfo& info);

}  // namespace quillet
