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

// The targets of a run of several that failed: the first, and those of --stamp by their place.
struct TargetFailures {
  bool first = false;
  std::vector<std::size_t> stamps;

  bool any() const { return first || !stamps.empty(); }
};

// Opens a target's prototype and guards the target, before anything is written, so that a file
// that is the revision file, or a target that looks like a prototype, is refused in time. The
// prototype is read in the target phase, which tells a prototype that did not open.
PrototypeFile openGuarded(platform::System& system, const KeywordList& list, const std::string& target,
                          const std::string& proto, const platform::ReadableFile& revisionFile,
                          const std::string& revisionPath) {
  PrototypeFile prototypeFile = openPrototypeFile(system, proto);
  guardPrototype(prototypeFile.file.get(), proto, revisionFile, revisionPath);
  guardTarget(system, list, target, proto, revisionFile, revisionPath);
  return prototypeFile;
}

// The revision phase and the target phase, through `system`, which a dry run makes one that
// writes nothing. Every target is generated with the same values. A run of one target ends at its
// failure; with several, a target that fails is told, and the others are generated all the same.
ReturnCode runFiles(platform::System& system, CommandLine& commandLine, TargetFailures& failures) {
  const Reporter reporter(system, commandLine.verbose, commandLine.kind);
  RevisionInfo& info = commandLine.info;
  const std::vector<StampedFile>& stamps = commandLine.stamps;
  const std::string& revisionPath = commandLine.revisionPath;
  std::optional<KeywordList> revision;
  RevisionRead read;
  const auto revisionFile =
      readLockedRevision(system, reporter, revisionPath, WriteBack::whenChanged, revision, info, read);
  KeywordList& list = *revision;
  requirePaths(info);
  addDefines(list, commandLine.defines);
  PrototypeFile prototypeFile = openGuarded(system, list, info.target, info.proto, *revisionFile, revisionPath);
  std::vector<PrototypeFile> morePrototypes;
  for (const StampedFile& more : stamps) {
    morePrototypes.push_back(openGuarded(system, list, more.target, more.proto, *revisionFile, revisionPath));
  }
  LateKeywords keywords(system, revisionPath, info.target, stamps, info);
  if (commandLine.strict) {
    requirePlaceholderValues(system, list, info.proto, keywords);
    for (const StampedFile& more : stamps) requirePlaceholderValues(system, list, more.proto, keywords);
  }
  const bool writtenBack = writeBackRevision(system, reporter, *revisionFile, revisionPath, list, info, read);
  const bool tellsAll = commandLine.verbose || commandLine.kind == RunKind::dryRun;
  const EmptyPlaceholderLines lines = tellsAll ? EmptyPlaceholderLines::all : EmptyPlaceholderLines::gitKeywords;
  const auto generate = [&](const std::string& target, const std::string& proto, PrototypeFile&& opened) {
    targetPhase(system, reporter, list, target, proto, keywords, std::move(opened), lines);
  };
  // Told as the run's handler tells a failure.
  const auto generateOrTell = [&](const std::string& target, const std::string& proto, PrototypeFile&& opened) {
    try {
      generate(target, proto, std::move(opened));
      return false;
    } catch (const Failure& failure) {
      reportFailure(system, failure, explanationOf(commandLine));
    } catch (const std::bad_alloc&) {
      reportOutOfMemory(system);
    }
    return true;
  };
  if (stamps.empty()) {
    generate(info.target, info.proto, std::move(prototypeFile));
  } else {
    failures.stamps.reserve(stamps.size());
    failures.first = generateOrTell(info.target, info.proto, std::move(prototypeFile));
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      if (generateOrTell(stamps[i].target, stamps[i].proto, std::move(morePrototypes[i]))) failures.stamps.push_back(i);
    }
    if (failures.any()) return ReturnCode::failed;
  }
  reporter.progress("Quillet is done.\n");
  return writtenBack ? ReturnCode::done : ReturnCode::notAllWritten;
}

// The dry run's last line, which tells what the real run would change: of a run of several
// targets, each by its path, in the order of the command line.
void reportDryRun(platform::System& system, const platform::DryRunSystem& dryRun, const CommandLine& commandLine,
                  const TargetFailures& failures) {
  const auto change = [&](const std::string& path) { return dryRun.wouldChange(path) ? "change" : "stay as it is"; };
  const std::string& target = commandLine.info.target;
  if (commandLine.stamps.empty()) {
    printText(system, "Dry run, nothing written: the revision file would %s, the target would %s.\n",
              change(commandLine.revisionPath), change(target));
    return;
  }
  text::FormattedText line;
  text::formatInto(line, "Dry run, nothing written: the revision file would %s", change(commandLine.revisionPath));
  const auto add = [&](const std::string& path, bool itFailed) {
    text::formatInto(line, ", the target \"%s\" would %s", text::escapeControls(path),
                     itFailed ? "fail" : change(path));
  };
  add(target, failures.first);
  for (std::size_t i = 0; i < commandLine.stamps.size(); ++i) {
    add(commandLine.stamps[i].target, std::ranges::find(failures.stamps, i) != failures.stamps.end());
  }
  printText(system, "%s.\n", line.view());
}

ReturnCode runPhases(platform::System& system, CommandLine& commandLine) {
  TargetFailures failures;
  if (commandLine.kind != RunKind::dryRun) return runFiles(system, commandLine, failures);
  platform::DryRunSystem dryRun(system);
  const ReturnCode code = runFiles(dryRun, commandLine, failures);
  reportDryRun(system, dryRun, commandLine, failures);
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
ReturnCode runValues(platform::System& system, platform::System& errors, CommandLine& commandLine) {
  const Reporter reporter(errors, commandLine.verbose, commandLine.kind);
  const std::string& revisionPath = commandLine.revisionPath;
  std::optional<KeywordList> revision;
  RevisionRead read;
  const auto revisionFile =
      readLockedRevision(errors, reporter, revisionPath, WriteBack::never, revision, commandLine.info, read);
  KeywordList& list = *revision;
  addDefines(list, commandLine.defines);
  LateKeywords keywords(errors, revisionPath, commandLine.info.target, commandLine.stamps, commandLine.info);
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

// The command line is read first, since a run for values prints no banner; a command line that
// does not fit is told after the banner, or on the standard error alone when it asks for values.
// `messages` and `explained` learn where failures are told, and whether with their reasons (VERBOSE).
ReturnCode runSteps(platform::System& system, platform::System& errors, platform::System*& messages,
                    Explanation& explained, std::span<const std::string_view> words) {
  const InfoRequest request = infoRequest(words);
  std::optional<CommandLine> commandLine;
  std::optional<Failure> misfit;
  if (request == InfoRequest::none) {
    try {
      commandLine = parseCommandLine(words, system);
    } catch (const Failure& failure) {
      misfit = failure;
    }
  }
  if (commandLine) explained = explanationOf(*commandLine);
  if (commandLine ? commandLine->kind == RunKind::values || commandLine->kind == RunKind::json
                  : misfit && asksForValues(words)) {
    messages = &errors;
    requireLibrary(errors);
    if (misfit) throw *misfit;
    return runValues(system, errors, *commandLine);
  }
  printPieces(system, bannerPieces(terminalStyle(system)));
  switch (request) {
    case InfoRequest::commandTemplate: system.Write(templateLine()); return ReturnCode::done;
    case InfoRequest::help: system.Write(help()); return ReturnCode::done;
    case InfoRequest::version: return ReturnCode::done;
    case InfoRequest::none: break;
  }
  requireLibrary(system);
  if (misfit) throw *misfit;
  return runPhases(system, *commandLine);
}

// A run whose messages could not all be written is no success, however far its job went.
ReturnCode heard(const platform::System& system, ReturnCode code) {
  return code == ReturnCode::done && system.OutputLost() ? ReturnCode::notAllWritten : code;
}

}  // namespace

// The handler of the run: every failure that a step raised and did not handle arrives here, the
// banner's and the usage's included. Memory that runs out, in a step or while a failure's message
// is made, is reported with a fixed text, which needs no memory.
ReturnCode runQuillet(platform::System& system, std::span<const std::string_view> words) {
  ErrorOutput errors(system);
  platform::System* messages = &system;  // where the failures are told
  Explanation explained = Explanation::messageOnly;
  try {
    try {
      return heard(system, runSteps(system, errors, messages, explained, words));
    } catch (const Failure& failure) {
      reportFailure(*messages, failure, explained);
    }
  } catch (const std::bad_alloc&) {
    reportOutOfMemory(*messages);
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
