#include "run/quillet.h"

#include <new>
#include <vector>

#include "revision/keyword_list.h"
#include "run/banner.h"
#include "run/command_line.h"
#include "run/failure_report.h"
#include "run/revision_phase.h"
#include "run/target_phase.h"
#include "run/terminal_style.h"
#include "text/failure.h"

namespace quillet {
namespace {

ReturnCode runPhases(platform::System& system, std::span<const std::string_view> words) {
  if (!system.OpenLibrary("utility.library", 37)) throw Failure(failure::LIB);
  std::optional<CommandLine> commandLine = parseCommandLine(words);
  if (!commandLine) throw Failure(failure::ARGS);

  const Reporter reporter(system, commandLine->verbose);
  RevisionInfo& info = commandLine->info;
  const std::string& revisionPath = commandLine->revisionPath;
  const auto revisionFile = openRevisionFile(system, reporter, revisionPath);
  KeywordList list(system.Memory());
  const bool writtenBack = revisionPhase(system, reporter, *revisionFile, revisionPath, list, info);
  targetPhase(system, reporter, list, info);
  return writtenBack ? ReturnCode::done : ReturnCode::notWrittenBack;
}

// The banner first, then the job that the command line asks for.
ReturnCode runSteps(platform::System& system, std::span<const std::string_view> words) {
  system.Write(banner(terminalStyle(system)));
  switch (infoRequest(words)) {
    case InfoRequest::commandTemplate: system.Write(templateLine()); return ReturnCode::done;
    case InfoRequest::help: system.Write(help()); return ReturnCode::done;
    case InfoRequest::version: return ReturnCode::done;
    case InfoRequest::none: break;
  }
  return runPhases(system, words);
}

// A run whose messages could not all be written is no success, however far its job went.
ReturnCode heard(const platform::System& system, ReturnCode code) {
  return code == ReturnCode::done && system.OutputLost() ? ReturnCode::notWrittenBack : code;
}

}  // namespace

// The handler of the run: every failure that a step raised and did not handle arrives here, the
// banner's and the usage's included. Memory that runs out, in a step or while a failure's message
// is made, is reported with a fixed text, which needs no memory.
ReturnCode runQuillet(platform::System& system, std::span<const std::string_view> words) {
  try {
    try {
      return heard(system, runSteps(system, words));
    } catch (const Failure& failure) {
      reportFailure(system, failure);
    }
  } catch (const std::bad_alloc&) {
    reportOutOfMemory(system);
  } catch (const platform::ConsoleUnavailable&) {
    return ReturnCode::noConsole;
  }
  return ReturnCode::failed;
}

ReturnCode runQuillet(platform::System& system, std::span<char* const> arguments) {
  std::vector<std::string_view> words;
  try {
    words.assign(arguments.begin(), arguments.end());
  } catch (const std::bad_alloc&) {
    try {
      reportOutOfMemory(system);
    } catch (const platform::ConsoleUnavailable&) {
      return ReturnCode::noConsole;
    }
    return ReturnCode::failed;
  }
  return runQuillet(system, words);
}

}  // namespace quillet
