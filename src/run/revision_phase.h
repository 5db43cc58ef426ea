#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/revision_reader.h"
#include "run/command_line.h"
#include "run/reporter.h"
#include "run/terminal_style.h"

namespace quillet {

// Whether the run may write the revision file back.
enum class WriteBack {
  never,        // the run only reads it (--get)
  whenChanged,  // when the reading raised or added a counter
};

// The revision file, locked from its reading to the run's end, and what the reading gave the
// phases after it: the keyword list, the counters, the moment to stamp and the run's paths.
class LockedRevision {
 public:
  // Opens the revision file, locks it and reads it, raising the counters that the command line
  // names, so that runs at the same time on one file take their turns: the run holds the lock
  // until it ends, so that each run reads the counters that the run before it wrote, and the
  // target that the last run writes matches the file. A run that raises no counter, or only
  // reads, takes the lock shared and opens the file for reading alone; should the reading add a
  // counter that the file lacks, the file is opened and locked for writing and read again, as it
  // may have changed between the two locks. A wait of about a second for the lock is told, and so
  // is a TARGET or PROTO line that sets a path of the command line aside. Throws Failure NREV when
  // the file does not open, RREV or EPOC, and std::bad_alloc when memory is exhausted.
  LockedRevision(platform::System& system, const Reporter& reporter, const CommandLine& commandLine,
                 WriteBack writeBack);

  const platform::LockedFile& file() const { return *file_; }
  KeywordList& list() { return *list_; }
  const KeywordList& list() const { return *list_; }
  const RevisionRead& read() const { return read_; }
  // The command line's, but a target or prototype that a line of the file gives.
  const RunPaths& paths() const { return paths_; }

 private:
  void readWith(platform::System& system, const Reporter& reporter, const CommandLine& commandLine,
                platform::LockMode mode);

  std::unique_ptr<platform::LockedFile> file_;
  std::optional<KeywordList> list_;  // made again by a second reading
  RevisionRead read_;
  RunPaths paths_;
};

// Requires a prototype and a target path: throws Failure NPRO or NTAR.
void requirePaths(const RunPaths& paths);

// Puts the command line's defines at the head of the list, where they hide the revision file's
// lines; marked derived, they are never written back.
void addDefines(KeywordList& list, const std::vector<Define>& defines);

// Writes the file back when the reading changed a counter, and prints the summary line in the
// reporter's style. Returns what became of the file: unchanged when it needed no writing back, and
// notWritten when it needed it and could not be written, which is a warning only.
platform::ReplaceOutcome writeBackRevision(platform::System& system, const Reporter& reporter,
                                           const CounterRaise& raise, const LockedRevision& revision);

}  // namespace quillet
