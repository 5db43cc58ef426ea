#include "run/failure_report.h"

#include "run/print.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

constexpr bool takesDetail(MessageForm form) {
  return form == MessageForm::namingDetail || form == MessageForm::argumentDetail;
}

// The message of a failure of `code`, given a detail or not; null for a code that has none.
const FailureMessage* messageOf(FailureCode code, bool withDetail) {
  for (const FailureMessage& message : failureMessages) {
    if (message.code != code) continue;
    if (message.form == MessageForm::plain || message.form == MessageForm::requiredLibrary ||
        takesDetail(message.form) == withDetail) {
      return &message;
    }
  }
  return nullptr;
}

// What a keyword that gave nothing is told as, in the error of --strict and in the line of a run
// without it: a placeholder at its line, when known, or a name of --get.
text::FormattedText emptyValueText(const Failure& failure) {
  const std::string name = text::escapeControls(failure.subject());
  text::FormattedText said;
  if (failure.code() == failure::GVAL) {
    text::formatInto(said, emptyValueMessages.keyword, name, failure.detail());
  } else if (failure.line() > 0) {
    text::formatInto(said, emptyValueMessages.placeholderOnLine, name, failure.line(), failure.detail());
  } else {
    text::formatInto(said, emptyValueMessages.placeholder, name, failure.detail());
  }
  return said;
}

// The line that says why a file did not open; empty when the system told nothing that it names.
std::string_view reasonMessage(platform::FileProblem problem) {
  for (const ReasonMessage& reason : reasonMessages) {
    if (reason.problem == problem) return reason.format;
  }
  return {};
}

void printReason(platform::System& system, const platform::OpenFailure& why) {
  const std::string_view format = reasonMessage(why.problem);
  if (why.problem == platform::FileProblem::noSuchDirectory) {
    printText(system, format, text::escapeControls(why.missingDirectory));
  } else if (!format.empty()) {
    system.Write(format);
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
  printText(system, emptyValueLine, emptyValueText(emptyValue).view());
}

void reportFailure(platform::System& system, const Failure& failure, Explanation explanation) {
  const FailureCode code = failure.code();
  const bool withDetail = !failure.detail().empty();
  if (code == failure::PVAL || code == failure::GVAL) {
    printText(system, emptyValueError, emptyValueText(failure).view());
    return;
  }
  const FailureMessage* message = messageOf(code, withDetail);
  if (message == nullptr) return;
  switch (message->form) {
    case MessageForm::plain: system.Write(message->format); break;
    case MessageForm::requiredLibrary:
      printText(system, message->format, requiredLibrary.name, requiredLibrary.version);
      break;
    case MessageForm::argument:
    case MessageForm::argumentDetail:
      system.Write(wrongArguments);
      printNaming(system, message->format, failure, withDetail);
      break;
    case MessageForm::naming:
    case MessageForm::namingDetail:
      printNaming(system, message->format, failure, withDetail);
      reportReason(system, failure.why(), explanation);
      break;
  }
}

void reportReason(platform::System& system, const platform::OpenFailure& why, Explanation explanation) {
  // A file that is fine but could not be locked is told so always: its open message alone
  // would send the user looking at the file.
  if (explanation == Explanation::withReason || why.problem == platform::FileProblem::lockUnavailable) {
    printReason(system, why);
  }
}

void reportOutOfMemory(platform::System& system) { system.Write(messageOf(failure::MEM, false)->format); }

}  // namespace quillet
