#pragma once

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "run/command_line.h"
#include "run/reporter.h"

namespace quillet {

// Reads the revision file into `list` and `info`, raising the counters; requires a prototype and
// a target path; writes the file back when a counter was raised or added; prints the summary
// line. Holds a lock on the revision file from before the reading to after the write-back, so
// that runs at the same time take their turns. Returns false when the file needed writing back
// and could not be written, which is a warning only. Throws Failure NREV, RREV, NPRO or NTAR, and
// std::bad_alloc when memory is exhausted; the file is then not written.
bool revisionPhase(platform::System& system, const Reporter& reporter, const std::string& revisionPath,
                   KeywordList& list, RevisionInfo& info);

}  // namespace quillet
