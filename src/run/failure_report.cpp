#include "run/failure_report.h"

#include "run/print.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

// The message of a failure whose text names no path.
std::string_view plainMessage(FailureCode code) {
  switch (code) {
    case failure::MEM: return "Error: Out of Memory!\n";
    case failure::ARGS: return "Error: Wrong arguments!\n";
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
    case failure::AOPT:
      return "Error: Wrong arguments!\n\"%s\" is no option: see quillet --help (give a file whose name begins "
             "with - as ./-name).\n";
    case failure::AEXT: return "Error: Wrong arguments!\n\"%s\" is a word too many: every file is given already.\n";
    case failure::ADEF:
      return "Error: Wrong arguments!\nThe define \"%s\" is not NAME=VALUE with a name of your own: counters, "
             "paths and derived keywords are not defined.\n";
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
    case failure::NREV:
    case failure::OPRO:
    case failure::ETAR: return "\"%s\" was taken for a file: did you mean the switch %s?\n";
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

}  // namespace

void reportEmptyValue(platform::System& system, const Failure& emptyValue) {
  printText(system, "%s.\n", emptyValueText(emptyValue).view());
}

void reportFailure(platform::System& system, const Failure& failure, Explanation explanation) {
  const FailureCode code = failure.code();
  if (code == failure::PVAL || code == failure::GVAL) {
    printText(system, "Error: %s!\n", emptyValueText(failure).view());
  } else if (code == failure::LIB) {
    printText(system, "Error: Could not open %s V%ld\n", requiredLibrary.name, requiredLibrary.version);
  } else if (const std::string_view format = pathMessage(code); !format.empty()) {
    printText(system, format, text::escapeControls(failure.subject()));
    if (!failure.detail().empty()) {
      printText(system, detailMessage(code), text::escapeControls(failure.subject()),
                text::escapeControls(failure.detail()));
    }
    if (explanation == Explanation::withReason) reportReason(system, failure.why());
  } else if (const std::string_view both = detailMessage(code); !both.empty()) {
    printText(system, both, text::escapeControls(failure.subject()), text::escapeControls(failure.detail()));
  } else {
    system.Write(plainMessage(code));
  }
}

void reportOutOfMemory(platform::System& system) { system.Write(plainMessage(failure::MEM)); }

}  // namespace quillet
