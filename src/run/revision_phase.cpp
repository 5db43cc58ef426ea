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

void reportChange(const Reporter& reporter, CounterChange change, std::string_view name, std::int32_t old,
                  std::int32_t current) {
  switch (change) {
    case CounterChange::raised: reporter.progress("Bumping %s %ld -> %ld\n", name, old, current); return;
    case CounterChange::reset: reporter.progress("Resetting %s %ld -> %ld\n", name, old, current); return;
    case CounterChange::kept: return;
  }
}

void reportBumps(const Reporter& reporter, const RevisionInfo& info) {
  using enum CounterRank;
  reportChange(reporter, changeOf(info, version), "version", info.oldVersion, info.version);
  reportChange(reporter, changeOf(info, revision), "revision", info.oldRevision, info.revision);
  reportChange(reporter, changeOf(info, build), "build", info.oldBuild, info.build);
}

// A raised or reset counter is shown in bold.
text::NumberText counterText(std::int32_t counter, CounterChange change, const TerminalStyle& style) {
  if (change == CounterChange::kept) return text::NumberText().number(counter);
  return text::NumberText().append(style.bold).number(counter).append(style.plain);
}

void printSummary(platform::System& system, const RevisionInfo& info) {
  const TerminalStyle style = terminalStyle(system);
  const text::NumberText date = dateText(info.moment);
  const text::NumberText time = timeText(info.moment);
  const auto shown = [&](CounterRank rank, std::int32_t counter) {
    return counterText(counter, changeOf(info, rank), style);
  };
  const text::NumberText version = shown(CounterRank::version, info.version);
  const text::NumberText revision = shown(CounterRank::revision, info.revision);
  const text::NumberText build = shown(CounterRank::build, info.build);
  text::NumberText old;
  old.number(info.oldVersion).put('.').number(info.oldRevision).put('.').number(info.oldBuild);
  printPieces(system,
              std::to_array<std::string_view>({"Date=", date.view(), " Time=", time.view(), " Version=", version.view(),
                                               ".", revision.view(), ".", build.view(), " Old=", old.view(), "\n"}));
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
  if (given.empty() || given == read) return;
  reporter.progress("The revision file's %s line \"%s\" wins over \"%s\" of the command line.\n", name,
                    text::escapeControls(read), text::escapeControls(given));
}

std::unique_ptr<platform::ReadableFile> openRevisionFile(platform::System& system, const Reporter& reporter,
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

std::unique_ptr<platform::ReadableFile> readLockedRevision(platform::System& system, const Reporter& reporter,
                                                           const std::string& revisionPath, WriteBack writeBack,
                                                           std::optional<KeywordList>& list, RevisionInfo& info,
                                                           RevisionRead& read) {
  const bool raises = info.incVersion || info.incRevision || info.incBuild;
  const bool forWriting = writeBack == WriteBack::whenChanged && raises;
  const std::string givenTarget = info.target;
  const std::string givenProto = info.proto;
  // What the command line gave, for a second reading.
  const std::optional<RevisionInfo> given =
      writeBack == WriteBack::whenChanged && !forWriting ? std::optional(info) : std::nullopt;
  const auto readWith = [&](platform::LockMode mode) {
    auto file = openRevisionFile(system, reporter, revisionPath, mode);
    list.emplace(system.Memory());
    read = reporter.step([&] { return readRevisionFile(system, *file, revisionPath, *list, info); });
    return file;
  };
  reporter.progressOnPath("Reading revision file: \"%s\" ... ", revisionPath);
  auto file = readWith(forWriting ? platform::LockMode::forWriting : platform::LockMode::shared);
  if (given && read.changed) {
    file.reset();  // the shared lock ends, or the exclusive one would wait for it
    info = *given;
    file = readWith(platform::LockMode::forWriting);
  }
  reporter.progress(" %ld bytes read.\n", read.bytesRead);
  reportOverride(reporter, "TARGET", givenTarget, info.target);
  reportOverride(reporter, "PROTO", givenProto, info.proto);
  return file;
}

void requirePaths(const RevisionInfo& info) {
  if (info.proto.empty()) throw Failure(failure::NPRO);
  if (info.target.empty()) throw Failure(failure::NTAR);
}

void addDefines(KeywordList& list, const std::vector<Define>& defines) {
  if (defines.empty()) return;
  list.reserveHead(defines.size());
  for (const Define& define : defines) list.addKeyword(define.name, define.value, EntryKind::derived);
}

bool writeBackRevision(platform::System& system, const Reporter& reporter, const platform::ReadableFile& revisionFile,
                       const std::string& revisionPath, const KeywordList& list, const RevisionInfo& info,
                       const RevisionRead& read) {
  bool writtenBack = true;
  if (read.changed) {
    reportBumps(reporter, info);
    reporter.progress("Writing updated revision file ... ");
    if (const auto written = writeRevisionFile(system, revisionFile, revisionPath, list, read.mark)) {
      reporter.progress("%ld bytes %s.\n", written->bytes, reporter.written());
      reporter.droppedAcl(*written, revisionPath);
    } else {
      printText(system, "Warning: could not write revision file \"%s\"!\n", text::escapeControls(revisionPath));
      writtenBack = false;
    }
  }
  printSummary(system, info);
  return writtenBack;
}

}  // namespace quillet
