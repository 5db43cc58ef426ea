#include "run/quillet.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "failure.h"
#include "platform/dry_run_system.h"
#include "platform/forwarding_system.h"
#include "revision/keyword_list.h"
#include "revision/late_keywords.h"
#include "run/banner.h"
#include "run/command_line.h"
#include "run/failure_report.h"
#include "run/print.h"
#include "run/revision_phase.h"
#include "run/target_phase.h"
#include "run/terminal_style.h"
#include "stamp/prototype.h"
#include "stamp/target_guard.h"
#include "text/format.h"
#include "text/json_text.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

// The run's messages, on the standard error: for a run whose standard output carries only values.
class ErrorOutput final : public platform::ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;
  std::size_t Write(std::string_view text) override { return inner().WriteError(text); }
};

void requireLibrary(platform::System& system) {
  if (!system.OpenLibrary(requiredLibrary.name, requiredLibrary.version)) throw Failure(failure::LIB);
}

// Whether failures are told with their reasons: VERBOSE's.
Explanation explanationOf(const CommandLine& commandLine) {
  return commandLine.verbose ? Explanation::withReason : Explanation::messageOnly;
}

// What became of each file of a run, as a dry run's last line tells it: the revision file, the
// first target, and of a run of several, the first's path, which a line of the revision file may
// have given, and those of --stamp by their place. A target that failed has no outcome.
struct RunOutcomes {
  platform::ReplaceOutcome revision = platform::ReplaceOutcome::unchanged;
  std::string firstPath;
  std::optional<platform::ReplaceOutcome> first;
  std::vector<std::optional<platform::ReplaceOutcome>> stamps;

  bool anyFailed() const {
    return !first || std::ranges::any_of(stamps, [](const auto& outcome) { return !outcome; });
  }
};

// Opens a target's prototype and guards the target, before anything is written, so that a file
// that is the revision file, or a target that looks like a prototype, is refused in time. The
// prototype is read in the target phase, which tells a prototype that did not open.
GuardedFiles openGuarded(platform::System& system, const LockedRevision& revision, const std::string& target,
                         const std::string& proto) {
  const std::string& revisionPath = revision.paths().revision;
  PrototypeFile prototype = openPrototypeFile(system, proto);
  guardPrototype(prototype.file.get(), proto, revision.file(), revisionPath);
  return {.prototype = std::move(prototype),
          .oldTarget = guardTarget(system, revision.list(), target, proto, revision.file(), revisionPath)};
}

// The keywords that the run makes when a name asks for them, for the revision file that it read.
LateKeywords lateKeywords(platform::System& system, const LockedRevision& revision, const CommandLine& commandLine) {
  const RunPaths& paths = revision.paths();
  return {system,
          paths.revision,
          paths.target,
          commandLine.stamps,
          revision.read().lines.counters.current,
          revision.read().moment};
}

// The revision phase and the target phase, through `system`, which a dry run makes one that
// writes nothing. Every target is generated with the same values. A run of one target ends at its
// failure; with several, a target that fails is told, and the others are generated all the same.
ReturnCode runFiles(platform::System& system, const CommandLine& commandLine, const TerminalStyle& style,
                    RunOutcomes& outcomes) {
  const Reporter reporter(system, commandLine.verbose, commandLine.kind, style);
  const std::vector<StampedFile>& stamps = commandLine.stamps;
  LockedRevision revision(system, reporter, commandLine, WriteBack::whenChanged);
  const RunPaths& paths = revision.paths();
  requirePaths(paths);
  addDefines(revision.list(), commandLine.defines);
  GuardedFiles firstFiles = openGuarded(system, revision, paths.target, paths.proto);
  std::vector<GuardedFiles> moreFiles;
  for (const StampedFile& more : stamps) {
    moreFiles.push_back(openGuarded(system, revision, more.target, more.proto));
  }
  LateKeywords keywords = lateKeywords(system, revision, commandLine);
  if (commandLine.strict) {
    requirePlaceholderValues(system, revision.list(), paths.proto, keywords);
    for (const StampedFile& more : stamps) requirePlaceholderValues(system, revision.list(), more.proto, keywords);
  }
  outcomes.revision = writeBackRevision(system, reporter, commandLine.raise, revision);
  const bool tellsAll = commandLine.verbose || commandLine.kind == RunKind::dryRun;
  const TargetRun run{.system = system,
                      .reporter = reporter,
                      .list = revision.list(),
                      .keywords = keywords,
                      .lines = tellsAll ? EmptyPlaceholderLines::all : EmptyPlaceholderLines::gitKeywords};
  // A failure is told as the run's handler tells it, and leaves no outcome.
  const auto generateOrTell = [&](const std::string& target, const std::string& proto,
                                  GuardedFiles&& opened) -> std::optional<platform::ReplaceOutcome> {
    try {
      return targetPhase(run, target, proto, std::move(opened));
    } catch (const Failure& failure) {
      reportFailure(system, failure, explanationOf(commandLine));
    } catch (const std::bad_alloc&) {
      reportOutOfMemory(system);
    }
    return std::nullopt;
  };
  if (stamps.empty()) {
    outcomes.first = targetPhase(run, paths.target, paths.proto, std::move(firstFiles));
  } else {
    outcomes.firstPath = paths.target;
    outcomes.stamps.reserve(stamps.size());
    outcomes.first = generateOrTell(paths.target, paths.proto, std::move(firstFiles));
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      outcomes.stamps.push_back(generateOrTell(stamps[i].target, stamps[i].proto, std::move(moreFiles[i])));
    }
    if (outcomes.anyFailed()) return ReturnCode::failed;
  }
  reporter.progress("Quillet is done.\n");
  return outcomes.revision == platform::ReplaceOutcome::notWritten ? ReturnCode::notAllWritten : ReturnCode::done;
}

// What a dry run says of a file by what its rehearsal came to; a target that failed has none.
const char* wouldBecome(std::optional<platform::ReplaceOutcome> outcome) {
  if (!outcome) return "fail";
  return *outcome == platform::ReplaceOutcome::replaced ? "change" : "stay as it is";
}

// The dry run's last line, which tells what the real run would change: of a run of several
// targets, each by its path, in the order of the command line.
void reportDryRun(platform::System& system, const CommandLine& commandLine, const RunOutcomes& outcomes) {
  const char* revision = wouldBecome(outcomes.revision);
  if (commandLine.stamps.empty()) {
    printText(system, "Dry run, nothing written: the revision file would %s, the target would %s.\n", revision,
              wouldBecome(outcomes.first));
    return;
  }
  text::FormattedText line;
  text::formatInto(line, "Dry run, nothing written: the revision file would %s", revision);
  const auto add = [&](const std::string& path, std::optional<platform::ReplaceOutcome> outcome) {
    text::formatInto(line, ", the target \"%s\" would %s", text::escapeControls(path), wouldBecome(outcome));
  };
  add(outcomes.firstPath, outcomes.first);
  for (std::size_t i = 0; i < commandLine.stamps.size(); ++i) add(commandLine.stamps[i].target, outcomes.stamps[i]);
  printText(system, "%s.\n", line.view());
}

ReturnCode runPhases(platform::System& system, const CommandLine& commandLine, const TerminalStyle& style) {
  RunOutcomes outcomes;
  if (commandLine.kind != RunKind::dryRun) return runFiles(system, commandLine, style, outcomes);
  platform::DryRunSystem dryRun(system);
  const ReturnCode code = runFiles(dryRun, commandLine, style, outcomes);
  reportDryRun(system, commandLine, outcomes);
  return code;
}

// The value of the keyword `name` for --get: as a placeholder would give it, but a name that the
// run does not know is an error. A git keyword that gives nothing is told on `errors`, and is an
// error too with --strict.
std::string_view valueOf(const KeywordList& list, LateKeywords& keywords, const std::string& name,
                         platform::System& errors, bool strict) {
  if (const KeywordEntry* entry = lookUpKeyword(list, keywords, name)) return entry->value;
  if (!isGitKeyword(name)) throw Failure(failure::NKEY, name);
  const Failure nothing(failure::GVAL, name, std::string(keywords.git().whyNothing(name)));
  if (strict) throw nothing;
  reportEmptyValue(errors, nothing);
  return {};
}

// The names that --json shows, each once, at its first place in this order: the revision file's
// entries as the file lists them, the derived keywords, the moment's, the git keywords that --get
// names, the defines in the order given. The names lie in text that the list or the command line
// keeps.
std::vector<std::string_view> jsonNames(const KeywordList& list, const CommandLine& commandLine) {
  std::vector<std::string_view> names;
  std::unordered_set<std::string_view> seen;
  const auto add = [&](std::string_view name) {
    if (seen.insert(name).second) names.push_back(name);
  };
  for (const KeywordEntry& entry : list) {
    if (!entry.derived) add(entry.name);
  }
  for (const std::string_view name : derivedKeywordNames) add(name);
  for (const std::string_view name : momentKeywordNames) add(name);
  for (const std::string& name : commandLine.gets) {
    if (isGitKeyword(name)) add(name);
  }
  for (const Define& define : commandLine.defines) add(define.name);
  return names;
}

// The JSON object of the names and the values that placeholders would give them, a member a line.
std::string jsonObject(const KeywordList& list, LateKeywords& keywords, const CommandLine& commandLine,
                       platform::System& errors) {
  std::string text = "{";
  for (const std::string_view name : jsonNames(list, commandLine)) {
    text += text.size() == 1 ? "\n  " : ",\n  ";
    text::appendJsonString(text, name);
    text += ": ";
    text::appendJsonString(text, valueOf(list, keywords, std::string(name), errors, commandLine.strict));
  }
  text += "\n}\n";
  return text;
}

// Prints the values that --get asks for, one a line, or with --json every keyword's value as one
// JSON object, and nothing else: messages go to `errors`. The revision file is read under a shared
// lock and never written.
ReturnCode runValues(platform::System& system, platform::System& errors, const CommandLine& commandLine) {
  const Reporter reporter(errors, commandLine.verbose, commandLine.kind);
  LockedRevision revision(errors, reporter, commandLine, WriteBack::never);
  KeywordList& list = revision.list();
  addDefines(list, commandLine.defines);
  LateKeywords keywords = lateKeywords(errors, revision, commandLine);
  std::string values;
  if (commandLine.kind == RunKind::json) {
    // Every name that --get gives must be known, as without --json; a git keyword is asked once.
    for (const std::string& name : commandLine.gets) {
      if (!isGitKeyword(name)) valueOf(list, keywords, name, errors, commandLine.strict);
    }
    values = jsonObject(list, keywords, commandLine, errors);
  } else {
    for (const std::string& name : commandLine.gets) {
      values.append(valueOf(list, keywords, name, errors, commandLine.strict)).push_back('\n');
    }
  }
  reportGitShortfall(reporter, keywords.git());
  system.Write(values);
  return ReturnCode::done;
}

// What the command line asks for: a run, what a single word asks for instead, or a command line
// that does not fit, which is told only once the run knows where its messages go.
struct CommandRead {
  InfoRequest request = InfoRequest::none;
  std::optional<CommandLine> commandLine;
  std::optional<Failure> misfit;
};

CommandRead readCommand(std::span<const std::string_view> words, platform::System& system) {
  CommandRead read{.request = infoRequest(words), .commandLine = std::nullopt, .misfit = std::nullopt};
  if (read.request != InfoRequest::none) return read;
  try {
    read.commandLine = parseCommandLine(words, system);
  } catch (const Failure& failure) {
    read.misfit = failure;
  }
  return read;
}

// A run for values prints them alone on the standard output, and its messages on the standard
// error: so does a command line that does not fit but asks for values.
bool printsValues(const CommandRead& read, std::span<const std::string_view> words) {
  if (read.commandLine) return read.commandLine->kind == RunKind::values || read.commandLine->kind == RunKind::json;
  return read.misfit && asksForValues(words);
}

// The run that the command line asks for. The command line was read first, since a run for values
// prints no banner; a command line that does not fit is told after the banner, or on the standard
// error alone when it asks for values.
ReturnCode runRead(platform::System& system, platform::System& errors, const CommandRead& read, bool forValues) {
  if (forValues) {
    requireLibrary(errors);
    if (read.misfit) throw *read.misfit;
    return runValues(system, errors, *read.commandLine);
  }
  const TerminalStyle style = terminalStyle(system);  // of the banner and the summary line
  printPieces(system, bannerPieces(style));
  switch (read.request) {
    case InfoRequest::commandTemplate: system.Write(templateLine()); return ReturnCode::done;
    case InfoRequest::help: system.Write(help()); return ReturnCode::done;
    case InfoRequest::version: return ReturnCode::done;
    case InfoRequest::none: break;
  }
  requireLibrary(system);
  if (read.misfit) throw *read.misfit;
  return runPhases(system, *read.commandLine, style);
}

// A run whose messages could not all be written is no success, however far its job went.
ReturnCode heard(const platform::System& system, ReturnCode code) {
  return code == ReturnCode::done && system.OutputLost() ? ReturnCode::notAllWritten : code;
}

// The run's handler: every failure that `step` raised and did not handle arrives here, and is
// told on `messages`. Memory that runs out, in the step or while a failure's message is made, is
// reported with a fixed text, which needs no memory. A run without a console to tell it on ends
// with its own code.
template <typename Step>
ReturnCode handled(platform::System& messages, Explanation explained, Step&& step) {
  try {
    try {
      try {
        return step();
      } catch (const Failure& failure) {
        reportFailure(messages, failure, explained);
      }
    } catch (const std::bad_alloc&) {
      reportOutOfMemory(messages);
    }
  } catch (const platform::ConsoleUnavailable&) {
    return ReturnCode::noConsole;
  }
  return ReturnCode::failed;
}

}  // namespace

// The command line is read under a handler of its own, which tells on the standard output: only
// then is it known where the run's failures are told, and whether with their reasons (VERBOSE).
ReturnCode runQuillet(platform::System& system, std::span<const std::string_view> words) {
  ErrorOutput errors(system);
  return handled(system, Explanation::messageOnly, [&] {
    const CommandRead read = readCommand(words, system);
    const bool forValues = printsValues(read, words);
    const Explanation explained = read.commandLine ? explanationOf(*read.commandLine) : Explanation::messageOnly;
    return handled(forValues ? errors : system, explained,
                   [&] { return heard(system, runRead(system, errors, read, forValues)); });
  });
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
