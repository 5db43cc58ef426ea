#include "run/failure_report.h"

#include "run/print.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

// The message of a failure whose text names no path.
std::string_view plainMessage(FailureCode code) {
  switch (code) {
    case failure::MEM: return "Error: Out of Memory!\n";
    case failure::NPRO: return "Error: No protofile specified in either arguments or revision file!\n";
    case failure::NTAR: return "Error: No target specified in either arguments or revision file!\n";
    case failure::SPRO: return "Error: proto file size <= 0!\n";
    case failure::KEYL: return "Error: keyword length exceeds 1000 chars, aborting!\n";
    case failure::EPOC: return "Error: SOURCE_DATE_EPOCH is not a decimal number of seconds before 10000 AD!\n";
    default: return {};
  }
}

// The format of a failure whose text names the path that failed.
std::string_view pathMessage(FailureCode code) {
  switch (code) {
    case failure::NREV: return "Error: Could not open revision file \"%s\"!\n";
    case failure::RREV: return "Error: Could not read revision file \"%s\"!\n";
    case failure::OPRO: return "Error: Could not open prototype file \"%s\"!\n";
    case failure::RPRO: return "Error: Could not read prototype file \"%s\"!\n";
    case failure::ETAR: return "Error: Could not open target file \"%s\" for writing!\n";
    case failure::WTAR: return "Error: Could not write target file \"%s\"!\n";
    case failure::NKEY: return "Error: No keyword \"%s\"!\n";
    default: return {};
  }
}

// The format of a failure whose text names its subject and its detail.
std::string_view detailMessage(FailureCode code) {
  switch (code) {
    case failure::SWAP:
      return "Error: Target file \"%s\" holds the placeholder ${%s}: it looks like a prototype, and is not "
             "overwritten!\n";
    case failure::UREV:
      return "Error: Revision file \"%s\" is in %s: save it as UTF-8 (with or without a byte-order mark) or "
             "ASCII!\n";
    case failure::UPRO:
      return "Error: Prototype file \"%s\" is in %s: save it as UTF-8 (with or without a byte-order mark) or "
             "ASCII!\n";
    case failure::PREV:
      return "Error: Prototype file \"%s\" is the revision file \"%s\": nothing is raised or written!\n";
    case failure::TREV: return "Error: Target file \"%s\" is the revision file \"%s\": nothing is raised or written!\n";
    default: return {};
  }
}

// What a keyword that gave nothing is told as, in the error of --strict and in the line of a run
// without it: a placeholder at its line, when known, or a name of --get.
text::FormattedText emptyValueText(const Failure& failure) {
  const std::string name = text::escapeControls(failure.subject());
  text::FormattedText said;
  if (failure.code() == failure::GVAL) {
    text::formatInto(said, "Keyword %s gives nothing: %s", name, failure.detail());
  } else if (failure.line() > 0) {
    text::formatInto(said, "Placeholder ${%s} on line %ld gives nothing: %s", name, failure.line(), failure.detail());
  } else {
    text::formatInto(said, "Placeholder ${%s} gives nothing: %s", name, failure.detail());
  }
  return said;
}

// The line that says why a file did not open; empty when the system told nothing that it names.
std::string_view reasonMessage(platform::FileProblem problem) {
  using platform::FileProblem;
  switch (problem) {
    case FileProblem::unknown: return {};
    case FileProblem::noSuchFile: return "Reason: no such file.\n";
    case FileProblem::noSuchDirectory: return "Reason: no such directory \"%s\".\n";
    case FileProblem::notADirectory: return "Reason: a part of the path is not a directory.\n";
    case FileProblem::permissionDenied: return "Reason: permission denied.\n";
    case FileProblem::notRegularFile: return "Reason: not a regular file.\n";
    case FileProblem::linkLoop: return "Reason: too many symbolic links.\n";
    case FileProblem::pipeWithoutReader: return "Reason: a pipe that no one reads.\n";
    case FileProblem::plantedFile: return "Reason: another user's file in a sticky directory.\n";
    case FileProblem::lockUnavailable: return "Reason: its lock could not be had.\n";
  }
  return {};
}

void reportReason(platform::System& system, const platform::OpenFailure& why) {
  const std::string_view format = reasonMessage(why.problem);
  if (why.problem == platform::FileProblem::noSuchDirectory) {
    printText(system, format, text::escapeControls(why.missingDirectory));
  } else if (!format.empty()) {
    system.Write(format);
  }
}

constexpr std::string_view wrongArguments = "Error: Wrong arguments!\n";

// The line after wrongArguments of a command line that does not fit, which names the word that
// made it wrong.
std::string_view argumentMessage(FailureCode code) {
  switch (code) {
    case failure::AOPT:
      return "\"%s\" is no option: see quillet --help (give a file whose name begins with - as ./-name).\n";
    case failure::AEXT: return "\"%s\" is a word too many: every file is given already.\n";
    case failure::AVAL: return "\"%s\" has no value: give it as NAME=VALUE or as NAME VALUE.\n";
    case failure::ASWI: return "\"%s\" gives a switch a value: a switch is its name alone.\n";
    case failure::ARGS: return "%s is not given: see quillet --help.\n";
    case failure::ADEF:
      return "The define \"%s\" is not NAME=VALUE with a name of your own: counters, paths and derived keywords "
             "are not defined.\n";
    case failure::ASTP:
      return "The stamp \"%s\" is not TARGET=PROTO: give the file to generate, a =, and its prototype.\n";
    default: return {};
  }
}

// As argumentMessage, for a failure that names the word and its detail.
std::string_view argumentDetailMessage(FailureCode code) {
  switch (code) {
    case failure::AMIS: return "\"%s\" is no file: did you mean the switch %s? (give a new file as ./name)\n";
    case failure::AEXT: return "\"%s\" is a word too many: did you mean the switch %s?\n";
    case failure::ATWO: return "\"%s\" gives %s again: a word before it gave it, by its name or by its place.\n";
    default: return {};
  }
}

// Prints `format` with the failure's subject and, when the format is a detail message, its detail.
void printNaming(platform::System& system, std::string_view format, const Failure& failure, bool withDetail) {
  if (withDetail) {
    printText(system, format, text::escapeControls(failure.subject()), text::escapeControls(failure.detail()));
  } else {
    printText(system, format, text::escapeControls(failure.subject()));
  }
}

}  // namespace

void reportEmptyValue(platform::System& system, const Failure& emptyValue) {
  printText(system, "%s.\n", emptyValueText(emptyValue).view());
}

void reportFailure(platform::System& system, const Failure& failure, Explanation explanation) {
  const FailureCode code = failure.code();
  const bool withDetail = !failure.detail().empty();
  if (code == failure::PVAL || code == failure::GVAL) {
    printText(system, "Error: %s!\n", emptyValueText(failure).view());
  } else if (code == failure::LIB) {
    printText(system, "Error: Could not open %s V%ld\n", requiredLibrary.name, requiredLibrary.version);
  } else if (const std::string_view line = withDetail ? argumentDetailMessage(code) : argumentMessage(code);
             !line.empty()) {
    system.Write(wrongArguments);
    printNaming(system, line, failure, withDetail);
  } else if (const std::string_view format = withDetail ? detailMessage(code) : pathMessage(code); !format.empty()) {
    printNaming(system, format, failure, withDetail);
    // A file that is fine but could not be locked is told so always: its open message alone
    // would send the user looking at the file.
    if (explanation == Explanation::withReason || failure.why().problem == platform::FileProblem::lockUnavailable) {
      reportReason(system, failure.why());
    }
  } else {
    system.Write(plainMessage(code));
  }
}

void reportOutOfMemory(platform::System& system) { system.Write(plainMessage(failure::MEM)); }

}  // namespace quillet
