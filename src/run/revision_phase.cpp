#include "run/revision_phase.h"

#include "failure.h"
#include "revision/revision_reader.h"
#include "revision/revision_writer.h"
#include "run/terminal_style.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

void reportBumps(const Reporter& reporter, const RevisionInfo& info) {
  if (info.incVersion) reporter.progress("Bumping version %ld -> %ld\n", info.oldVersion, info.version);
  if (info.incRevision) reporter.progress("Bumping revision %ld -> %ld\n", info.oldRevision, info.revision);
  if (info.incBuild) reporter.progress("Bumping build %ld -> %ld\n", info.oldBuild, info.build);
}

// A raised counter is shown in bold.
std::string counterText(std::int32_t counter, bool raised, const TerminalStyle& style) {
  if (!raised) return text::formatText("%ld", counter);
  return text::formatText("%s%ld%s", style.bold, counter, style.plain);
}

void printSummary(platform::System& system, const RevisionInfo& info) {
  const TerminalStyle style = terminalStyle(system);
  printText(system, "Date=%s Time=%s Version=%s.%s.%s Old=%ld.%ld.%ld\n", info.dateText, info.timeText,
            counterText(info.version, info.incVersion, style), counterText(info.revision, info.incRevision, style),
            counterText(info.build, info.incBuild, style), info.oldVersion, info.oldRevision, info.oldBuild);
}

// A path of the command line that a line of the revision file set aside is named, since the run
// then reads or writes another file than the one the user gave.
void reportOverride(const Reporter& reporter, std::string_view name, const std::string& given,
                    const std::string& read) {
  if (given.empty() || given == read) return;
  reporter.progress("The revision file's %s line \"%s\" wins over \"%s\" of the command line.\n", name,
                    text::escapeControls(read), text::escapeControls(given));
}

}  // namespace

std::unique_ptr<platform::ReadableFile> openRevisionFile(platform::System& system, const Reporter& reporter,
                                                         const std::string& revisionPath, platform::LockMode mode) {
  reporter.progressOnPath("Reading revision file: \"%s\" ... ", revisionPath);
  auto file = system.OpenLocked(revisionPath, mode);
  if (!file) {
    reporter.failed();
    throw Failure(failure::NREV, revisionPath);
  }
  return file;
}

RevisionRead readRevision(platform::System& system, const Reporter& reporter, platform::ReadableFile& revisionFile,
                          const std::string& revisionPath, KeywordList& list, RevisionInfo& info) {
  const std::string givenTarget = info.target;
  const std::string givenProto = info.proto;
  const RevisionRead read =
      reporter.step([&] { return readRevisionFile(system, revisionFile, revisionPath, list, info); });
  reporter.progress(" %ld bytes read.\n", read.bytesRead);
  reportOverride(reporter, "TARGET", givenTarget, info.target);
  reportOverride(reporter, "PROTO", givenProto, info.proto);
  return read;
}

void requirePaths(const RevisionInfo& info) {
  if (info.proto.empty()) throw Failure(failure::NPRO);
  if (info.target.empty()) throw Failure(failure::NTAR);
}

void addDefines(KeywordList& list, const std::vector<Define>& defines) {
  for (const Define& define : defines) list.addKeyword(define.name, define.value, EntryKind::derived);
}

bool writeBackRevision(platform::System& system, const Reporter& reporter, const platform::ReadableFile& revisionFile,
                       const std::string& revisionPath, const KeywordList& list, const RevisionInfo& info,
                       const RevisionRead& read) {
  bool writtenBack = true;
  if (read.changed) {
    reportBumps(reporter, info);
    reporter.progress("Writing updated revision file ... ");
    if (const auto written = writeRevisionFile(system, revisionFile, revisionPath, list)) {
      reporter.progress("%ld bytes %s.\n", *written, reporter.written());
    } else {
      printText(system, "Warning: could not write revision file \"%s\"!\n", text::escapeControls(revisionPath));
      writtenBack = false;
    }
  }
  printSummary(system, info);
  return writtenBack;
}

}  // namespace quillet
