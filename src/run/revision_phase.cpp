/*
 * Reads the revision file under a lock, settles which paths the run uses, and writes the file back
 * when its content has changed. Constructing LockedRevision does the opening and reading and keeps
 * the file, its keyword list and the result together, so the lock lasts from the reading to the
 * write. writeBackRevision then works from that object and ends with the summary line. Failures to
 * open or read leave as exceptions, while a failed write is only a warning and an outcome for the
 * caller.
 */
#include "run/revision_phase.h"

#include <array>
#include <string_view>

#include "failure.h"
#include "revision/derived_keywords.h"
#include "revision/revision_reader.h"
#include "revision/revision_writer.h"
#include "run/print.h"
#include "run/terminal_style.h"
#include "text/format.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

// With VERBOSE, a raised build that goes from 7 to 8 gives "Bumping build 7 -> 8". A kept counter
// prints nothing.
void reportChange(const Reporter& reporter, CounterChange change, std::string_view name, std::int32_t old,
                  std::int32_t current) {
  switch (change) {
    case CounterChange::raised: reporter.progress("Bumping %s %ld -> %ld\n", name, old, current); return;
    case CounterChange::reset: reporter.progress("Resetting %s %ld -> %ld\n", name, old, current); return;
    case CounterChange::kept: return;
  }
}

// The counters were settled when the file was read; `raise` only tells here how each one changed.
// A file can also change without a raise, and then no line is printed for a kept counter.
void reportBumps(const Reporter& reporter, const CounterRaise& raise, const RevisionCounters& counters) {
  using enum CounterRank;
  // The binding goes by position, so RevisionCounters must declare the current counters before the
  // old ones, or every message would show them reversed.
  const auto& [current, old] = counters;
  reportChange(reporter, changeOf(raise, version), "version", old.version, current.version);
  reportChange(reporter, changeOf(raise, revision), "revision", old.revision, current.revision);
  reportChange(reporter, changeOf(raise, build), "build", old.build, current.build);
}

// A raised or reset counter is shown in bold.
text::NumberText counterText(std::int32_t counter, CounterChange change, const TerminalStyle& style) {
  if (change == CounterChange::kept) return text::NumberText().number(counter);
  return text::NumberText().append(style.bold).number(counter).append(style.plain);
}

// Prints one line whether or not VERBOSE is set. With old counters 1, 4, 7 and a raised build of 8
// it reads "Version=1.4.8 Old=1.4.7" after the date and time, the 8 alone in bold.
void printSummary(platform::System& system, const TerminalStyle& style, const CounterRaise& raise,
                  const RevisionRead& read) {
  using enum CounterRank;
  const auto& [current, old] = read.lines.counters;
  // Each text is kept in a named local because the pieces printed below are only views of them.
  const text::NumberText date = dateText(read.moment);
  const text::NumberText time = timeText(read.moment);
  const text::NumberText versionText = counterText(current.version, changeOf(raise, version), style);
  const text::NumberText revisionText = counterText(current.revision, changeOf(raise, revision), style);
  const text::NumberText buildText = counterText(current.build, changeOf(raise, build), style);
  text::NumberText oldText;
  oldText.number(old.version).put('.').number(old.revision).put('.').number(old.build);
  printPieces(system, std::to_array<std::string_view>({"Date=", date.view(), " Time=", time.view(),
                                                       " Version=", versionText.view(), ".", revisionText.view(), ".",
                                                       buildText.view(), " Old=", oldText.view(), "\n"}));
}

// The line that tells a wait for the revision file's lock. With VERBOSE the reading's line is
// open: the notice goes on a line of its own, and the reading's line begins again after it.
void reportLockWait(const Reporter& reporter, const std::string& revisionPath, std::optional<std::int64_t> holder) {
  reporter.progress("\n");
  if (holder) {
    reporter.notice("Waiting for revision file \"%s\": process %ld holds its lock.\n",
                    text::escapeControls(revisionPath), *holder);
  } else {
    reporter.notice("Waiting for revision file \"%s\": another process holds its lock.\n",
                    text::escapeControls(revisionPath));
  }
  reporter.progressOnPath("Reading revision file: \"%s\" ... ", revisionPath);
}

// A path of the command line that a line of the revision file set aside is named, since the run
// then reads or writes another file than the one the user gave.
void reportOverride(const Reporter& reporter, std::string_view name, const std::string& given,
                    const std::string& read) {
  // The paths are compared as text, so two spellings of the same file count as different. Without
  // a path on the command line there is nothing to override.
  if (given.empty() || given == read) return;
  reporter.progress("The revision file's %s line \"%s\" wins over \"%s\" of the command line.\n", name,
                    text::escapeControls(read), text::escapeControls(given));
}

// Returns an open, locked file, never null: a file that does not open completes the progress line
// and throws NREV with the system's reason.
std::unique_ptr<platform::LockedFile> openRevisionFile(platform::System& system, const Reporter& reporter,
                                                       const std::string& revisionPath, platform::LockMode mode) {
  // Two references, which the notice keeps without allocating.
  auto file = system.OpenLocked(revisionPath, mode, [&reporter, &revisionPath](std::optional<std::int64_t> holder) {
    reportLockWait(reporter, revisionPath, holder);
  });
  if (!file) {
    reporter.failed();
    throw Failure(failure::NREV, revisionPath, {}, system.WhyNotOpened());
  }
  return file;
}

}  // namespace

LockedRevision::LockedRevision(platform::System& system, const Reporter& reporter, const CommandLine& commandLine,
                               WriteBack writeBack) {
  // A requested raise takes the writing lock from the start, which spares the second reading
  // below.
  const bool forWriting = writeBack == WriteBack::whenChanged && commandLine.raise.any();
  const RunPaths& given = commandLine.paths;
  reporter.progressOnPath("Reading revision file: \"%s\" ... ", given.revision);
  readWith(system, reporter, commandLine, forWriting ? platform::LockMode::forWriting : platform::LockMode::shared);
  // Only reading shows that the file changes without a raise. Another process may write it between
  // the two locks, so the file is read again from the start under the writing lock, and the first
  // result is discarded.
  if (writeBack == WriteBack::whenChanged && !forWriting && read_.lines.changed) {
    file_.reset();  // the shared lock ends, or the exclusive one would wait for it
    readWith(system, reporter, commandLine, platform::LockMode::forWriting);
  }
  // Both readings share the one open progress line, and the count is that of the last.
  reporter.progress(" %ld bytes read.\n", read_.bytesRead);
  // A line of the file gives a path, or else the command line.
  paths_.revision = given.revision;
  paths_.target = read_.lines.target.value_or(given.target);
  paths_.proto = read_.lines.proto.value_or(given.proto);
  reportOverride(reporter, "TARGET", given.target, paths_.target);
  reportOverride(reporter, "PROTO", given.proto, paths_.proto);
}

// May be called twice. The assignment to file_ would release an earlier file only after the new
// one is open, so the caller must reset file_ first.
void LockedRevision::readWith(platform::System& system, const Reporter& reporter, const CommandLine& commandLine,
                              platform::LockMode mode) {
  const std::string& path = commandLine.paths.revision;
  file_ = openRevisionFile(system, reporter, path, mode);
  // A fresh list for each reading, so that entries of an earlier one do not stay in it.
  list_.emplace(system.Memory());
  read_ = reporter.step([&] { return readRevisionFile(system, *file_, path, *list_, commandLine.raise); });
}

// Meant for the paths after the file's lines have been applied. When both are empty, the missing
// prototype is the one reported.
void requirePaths(const RunPaths& paths) {
  if (paths.proto.empty()) throw Failure(failure::NPRO);
  if (paths.target.empty()) throw Failure(failure::NTAR);
}

void addDefines(KeywordList& list, const std::vector<Define>& defines) {
  if (defines.empty()) return;
  list.reserveHead(defines.size());
  for (const Define& define : defines) list.addKeyword(define.name, define.value, EntryKind::derived);
}

// A changed revision must have been read with WriteBack::whenChanged, since only then is its file
// sure to be locked for writing. The outcome stays `unchanged` when there was nothing to write.
platform::ReplaceOutcome writeBackRevision(platform::System& system, const Reporter& reporter,
                                           const CounterRaise& raise, const LockedRevision& revision) {
  const RevisionRead& read = revision.read();
  const std::string& path = revision.paths().revision;
  platform::ReplaceOutcome outcome = platform::ReplaceOutcome::unchanged;
  if (read.lines.changed) {
    reportBumps(reporter, raise, read.lines.counters);
    reporter.progress("Writing updated revision file ... ");
    platform::OpenFailure why;
    if (const auto written = writeRevisionFile(system, revision.file(), revision.list(), read.mark, why)) {
      reporter.progress("%ld bytes %s.\n", written->bytes, reporter.written());
      reporter.droppedAcl(*written, path);
      outcome = written->outcome;
    } else {
      // Printed without regard to VERBOSE. The run goes on, and the caller learns of the failure
      // from notWritten.
      printText(system, "Warning: could not write revision file \"%s\"!\n", text::escapeControls(path));
      reporter.reason(why);
      outcome = platform::ReplaceOutcome::notWritten;
    }
  }
  printSummary(system, reporter.style(), raise, read);
  return outcome;
}

}  // namespace quillet
