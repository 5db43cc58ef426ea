#pragma once

#include <string_view>

#include "failure.h"
#include "platform/system.h"

namespace quillet {

// The system library that a run needs, and the least version of it; LIB names it.
struct RequiredLibrary {
  const char* name;
  int version;
};
inline constexpr RequiredLibrary requiredLibrary{"utility.library", 37};

// How a message is made from its format.
enum class MessageForm {
  plain,            // the format is the whole message
  naming,           // its %s is the failure's subject: the path or the word that failed
  namingDetail,     // its two are the subject and the failure's detail
  argument,         // as naming, on the line after wrongArguments
  argumentDetail,   // as namingDetail, on the line after wrongArguments
  requiredLibrary,  // its %s and %ld are requiredLibrary's name and version
};

struct FailureMessage {
  FailureCode code;
  MessageForm form;
  std::string_view format;
};

// Every message that ends a run, by its code. The report prints them from here, and the manual
// lists them all. AEXT has two: one for a word that is close to a switch, which it names.
inline constexpr FailureMessage failureMessages[] = {
    {failure::MEM, MessageForm::plain, "Error: Out of Memory!\n"},
    {failure::LIB, MessageForm::requiredLibrary, "Error: Could not open %s V%ld\n"},
    {failure::NPRO, MessageForm::plain, "Error: No protofile specified in either arguments or revision file!\n"},
    {failure::NTAR, MessageForm::plain, "Error: No target specified in either arguments or revision file!\n"},
    {failure::SPRO, MessageForm::plain, "Error: proto file size <= 0!\n"},
    {failure::KEYL, MessageForm::plain, "Error: keyword length exceeds 1000 chars, aborting!\n"},
    {failure::EPOC, MessageForm::plain,
     "Error: SOURCE_DATE_EPOCH is not a decimal number of seconds before 10000 AD!\n"},
    {failure::NREV, MessageForm::naming, "Error: Could not open revision file \"%s\"!\n"},
    {failure::RREV, MessageForm::naming, "Error: Could not read revision file \"%s\"!\n"},
    {failure::OPRO, MessageForm::naming, "Error: Could not open prototype file \"%s\"!\n"},
    {failure::RPRO, MessageForm::naming, "Error: Could not read prototype file \"%s\"!\n"},
    {failure::ETAR, MessageForm::naming, "Error: Could not open target file \"%s\" for writing!\n"},
    {failure::WTAR, MessageForm::naming, "Error: Could not write target file \"%s\"!\n"},
    {failure::NKEY, MessageForm::naming, "Error: No keyword \"%s\"!\n"},
    {failure::SWAP, MessageForm::namingDetail,
     "Error: Target file \"%s\" holds the placeholder ${%s}: it looks like a prototype, and is not overwritten!\n"},
    {failure::UREV, MessageForm::namingDetail,
     "Error: Revision file \"%s\" is in %s: save it as UTF-8 (with or without a byte-order mark) or ASCII!\n"},
    {failure::UPRO, MessageForm::namingDetail,
     "Error: Prototype file \"%s\" is in %s: save it as UTF-8 (with or without a byte-order mark) or ASCII!\n"},
    {failure::PREV, MessageForm::namingDetail,
     "Error: Prototype file \"%s\" is the revision file \"%s\": nothing is raised or written!\n"},
    {failure::TREV, MessageForm::namingDetail,
     "Error: Target file \"%s\" is the revision file \"%s\": nothing is raised or written!\n"},
    {failure::AOPT, MessageForm::argument,
     "\"%s\" is no option: see quillet --help (give a file whose name begins with - as ./-name).\n"},
    {failure::AEXT, MessageForm::argument, "\"%s\" is a word too many: every file is given already.\n"},
    {failure::AVAL, MessageForm::argument, "\"%s\" has no value: give it as NAME=VALUE or as NAME VALUE.\n"},
    {failure::ASWI, MessageForm::argument, "\"%s\" gives a switch a value: a switch is its name alone.\n"},
    {failure::ARGS, MessageForm::argument, "%s is not given: see quillet --help.\n"},
    {failure::ADEF, MessageForm::argument,
     "The define \"%s\" is not NAME=VALUE with a name of your own: counters, paths and derived keywords are not "
     "defined.\n"},
    {failure::ASTP, MessageForm::argument,
     "The stamp \"%s\" is not TARGET=PROTO: give the file to generate, a =, and its prototype.\n"},
    {failure::AMIS, MessageForm::argumentDetail,
     "\"%s\" is no file: did you mean the switch %s? (give a new file as ./name)\n"},
    {failure::AEXT, MessageForm::argumentDetail, "\"%s\" is a word too many: did you mean the switch %s?\n"},
    {failure::ATWO, MessageForm::argumentDetail,
     "\"%s\" gives %s again: a word before it gave it, by its name or by its place.\n"},
};

// The line before every argument message.
inline constexpr std::string_view wrongArguments = "Error: Wrong arguments!\n";

// What a keyword that gave nothing (PVAL, GVAL) is told as: the error of --strict is "Error: ",
// the text and "!", the line of a run without it the text and ".". Its %s are the name and why.
struct EmptyValueMessages {
  std::string_view keyword;            // a name of --get
  std::string_view placeholderOnLine;  // and its %ld, the line of the prototype
  std::string_view placeholder;        // where the line is not known
};
inline constexpr EmptyValueMessages emptyValueMessages{
    "Keyword %s gives nothing: %s",
    "Placeholder ${%s} on line %ld gives nothing: %s",
    "Placeholder ${%s} gives nothing: %s",
};
inline constexpr std::string_view emptyValueError = "Error: %s!\n";
inline constexpr std::string_view emptyValueLine = "%s.\n";

struct ReasonMessage {
  platform::FileProblem problem;
  std::string_view format;  // its %s, for noSuchDirectory, is the first directory that is missing
};

// The line that says why a file did not open, for each problem that the system names.
inline constexpr ReasonMessage reasonMessages[] = {
    {platform::FileProblem::noSuchFile, "Reason: no such file.\n"},
    {platform::FileProblem::noSuchDirectory, "Reason: no such directory \"%s\".\n"},
    {platform::FileProblem::notADirectory, "Reason: a part of the path is not a directory.\n"},
    {platform::FileProblem::permissionDenied, "Reason: permission denied.\n"},
    {platform::FileProblem::notRegularFile, "Reason: not a regular file.\n"},
    {platform::FileProblem::linkLoop, "Reason: too many symbolic links.\n"},
    {platform::FileProblem::pipeWithoutReader, "Reason: a pipe that no one reads.\n"},
    {platform::FileProblem::plantedFile, "Reason: another user's file in a sticky directory.\n"},
    {platform::FileProblem::lockUnavailable, "Reason: its lock could not be had.\n"},
};

enum class Explanation {
  messageOnly,  // the failure's message alone
  withReason,   // and, for a file that did not open, a line that says why, where the system told it (VERBOSE)
};

// Prints the one message of a failure that ended the run.
void reportFailure(platform::System& system, const Failure& failure, Explanation explanation);

// Prints, after the message of a file that did not open, the line that says why, where
// `explanation` asks for it and the system told something that it names.
void reportReason(platform::System& system, const platform::OpenFailure& why, Explanation explanation);

// Prints, as a line that leaves the run going, what the failure PVAL or GVAL `emptyValue` tells:
// a keyword that gave nothing.
void reportEmptyValue(platform::System& system, const Failure& emptyValue);

// Prints the message of memory that ran out. It is a fixed text and takes no memory to print, so
// that it can be told when memory has run out.
void reportOutOfMemory(platform::System& system);

}  // namespace quillet
