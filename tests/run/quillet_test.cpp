/*
 * Runs the whole program through runQuillet in a scratch directory and checks its return code, its
 * output and the files it leaves. The QuilletRun fixture writes a revision file and a prototype
 * before each test. A test then sets the clock, the environment or the faults of the TestSystem,
 * calls run, and compares messages() and the files with what it expects. Output gathers in the
 * system from run to run, so a test with several runs clears it in between. The counters on disk
 * move on as well: a run that raises them must have its revision file put back if the next is to
 * start from 77.
 */
#include "run/quillet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run/banner.h"
#include "run/command_line.h"
#include "support/files.h"
#include "support/test_system.h"

namespace quillet {
namespace {

using testing::filesIn;
using testing::readFile;
using testing::writeFile;

// Holds one derived keyword and one plain counter, so at 1.4.78 it becomes a line with the full
// version and a line with 78 alone.
constexpr std::string_view prototype = "#define VERSION \"${FULLVER}\"\n#define BUILD ${BUILD}\n";

// A scratch project: the revision file of a typical run, its prototype, and the test system.
class QuilletRun : public ::testing::Test {
 protected:
  // No target is made here, so a test can prove that nothing was written by finding that the
  // target does not exist.
  void SetUp() override {
    writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\n");
    writeFile(protoPath, prototype);
  }

  // Adds the two path lines and remembers the whole text, against which
  // expectRevisionFileUnchanged compares. The counters must end with a newline, or PROTO= would
  // run on from the last of them. A test that writes the file by another way must set revisionFile
  // itself before it uses that check.
  void writeRevisionFile(const std::string& counters) {
    revisionFile = counters + "PROTO=" + protoPath + "\nTARGET=" + targetPath + "\n";
    writeFile(revisionPath, revisionFile);
  }

  ReturnCode run(std::vector<std::string> words) {
    // The views point into words, which is taken by value and so lives until the run has returned.
    const std::vector<std::string_view> views(words.begin(), words.end());
    return runQuillet(system, views);
  }

  // The output after the banner.
  std::string messages() const {
    // Expects the styled banner, so a test that turns styles off has to compare system.output
    // itself.
    const std::string expectedBanner = banner(ansiStyle);
    // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
    // that gives back a string.
    EXPECT_EQ(system.output.substr(0, expectedBanner.size()), expectedBanner);
    // substr throws when it starts beyond the end; the smaller of the two sizes gives an empty
    // text instead when the output is shorter than the banner.
    return system.output.substr(std::min(expectedBanner.size(), system.output.size()));
  }

  // readFile gives an optional, so a revision file that has vanished differs from the text and
  // fails the check too.
  void expectRevisionFileUnchanged() const { EXPECT_EQ(readFile(revisionPath), revisionFile); }

  // Must stay ahead of the paths: members are initialised in the order of their declaration, and
  // the three paths are made from it.
  testing::ScratchDirectory dir;
  std::string revisionPath = dir / "version.rev";
  std::string protoPath = dir / "version.proto";
  std::string targetPath = dir / "version.h";
  std::string revisionFile;
  testing::TestSystem system;
};

TEST_F(QuilletRun, TypicalRunRaisesTheBuildAndWritesTheTarget) {
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::done);
  // The date and time are those of the test system's clock. Only the raised counter stands between
  // the escapes for bold and plain, and Old= gives the version as it was read.
  EXPECT_EQ(messages(), "Date=05.03.2024 Time=09:07:03 Version=1.4.\x1b[0;1m78\x1b[0m Old=1.4.77\n");
  EXPECT_EQ(readFile(revisionPath),
            "VERSION=1\nREVISION=4\nBUILD=78\nPROTO=" + protoPath + "\nTARGET=" + targetPath + "\n");
  EXPECT_EQ(readFile(targetPath), "#define VERSION \"1.4.78\"\n#define BUILD 78\n");
}

TEST_F(QuilletRun, VerboseReportsEveryStep) {
  // The switches come in the order build, revision, version, yet the steps are told from version
  // down to build. Without LOWERTOZERO each counter rises by one on its own, so 1.4.77 becomes
  // 2.5.78.
  EXPECT_EQ(run({revisionPath, "IB", "IR", "IV", "DEBUG"}), ReturnCode::done);
  // Read after the run, so that the byte count expected below is that of the file as it now stands
  // on disk.
  const std::string rewritten = *readFile(revisionPath);
  EXPECT_EQ(messages(), "Reading revision file: \"" + revisionPath + "\" ...  " + std::to_string(revisionFile.size()) +
                            " bytes read.\n" +
                            "Bumping version 1 -> 2\nBumping revision 4 -> 5\nBumping build 77 -> 78\n"
                            "Writing updated revision file ... " +
                            std::to_string(rewritten.size()) + " bytes written.\n" +
                            "Date=05.03.2024 Time=09:07:03 Version=\x1b[0;1m2\x1b[0m.\x1b[0;1m5\x1b[0m."
                            "\x1b[0;1m78\x1b[0m Old=1.4.77\n"
                            "Reading prototype file: \"" +
                            protoPath + "\" ... " + std::to_string(prototype.size()) + " bytes read.\n" +
                            "Writing target file: \"" + targetPath + "\" ... " +
                            std::to_string(readFile(targetPath)->size()) + " bytes written\nQuillet is done.\n");
}

TEST_F(QuilletRun, RunWithoutChangesLeavesTheRevisionFileAlone) {
  EXPECT_EQ(run({revisionPath}), ReturnCode::done);
  // With no raise nothing is in bold and both versions agree, but the target is still made.
  EXPECT_EQ(messages(), "Date=05.03.2024 Time=09:07:03 Version=1.4.77 Old=1.4.77\n");
  expectRevisionFileUnchanged();
  EXPECT_EQ(readFile(targetPath), "#define VERSION \"1.4.77\"\n#define BUILD 77\n");
}

// A counter with no line in the file starts at 0, and INCVERSION leaves it there: the step reads 0
// -> 0, not 0 -> 1. It still appears in bold because its line is new.
TEST_F(QuilletRun, MissingCounterIsAddedAndNotRaised) {
  writeRevisionFile("REVISION=4\nBUILD=77\n");
  EXPECT_EQ(run({revisionPath, "INCVERSION", "VERBOSE"}), ReturnCode::done);
  EXPECT_NE(messages().find("Bumping version 0 -> 0\n"), std::string::npos);
  EXPECT_NE(system.output.find("Version=\x1b[0;1m0\x1b[0m.4.77 Old=0.4.77\n"), std::string::npos);
  // The added line goes to the top of the file, and VERSION=0 with its newline is ten characters
  // long.
  EXPECT_EQ(readFile(revisionPath)->substr(0, 10), "VERSION=0\n");
}

TEST_F(QuilletRun, ResetLowerSetsTheCountersBelowARaiseToZeroAndShowsThemAsRaised) {
  // Raising the version sets revision and build to zero, and INCBUILD does not lift the build
  // again: 1.4.77 becomes 2.0.0, not 2.0.1.
  EXPECT_EQ(run({revisionPath, "INCVERSION", "INCBUILD", "LOWERTOZERO", "VERBOSE"}), ReturnCode::done);
  EXPECT_NE(messages().find("Bumping version 1 -> 2\nResetting revision 4 -> 0\nResetting build 77 -> 0\n"),
            std::string::npos);
  EXPECT_NE(messages().find("Version=\x1b[0;1m2\x1b[0m.\x1b[0;1m0\x1b[0m.\x1b[0;1m0\x1b[0m Old=1.4.77\n"),
            std::string::npos);
  EXPECT_EQ(readFile(targetPath), "#define VERSION \"2.0.0\"\n#define BUILD 0\n");
  system.output.clear();
  // Starts from the 2.0.0 that the first run wrote back. The revision goes to 1, and the build is
  // shown in bold although it was 0 already; the version lies above the raise and stays plain.
  EXPECT_EQ(run({revisionPath, "INCREVISION", "LOWERTOZERO"}), ReturnCode::done);
  EXPECT_EQ(messages(), "Date=05.03.2024 Time=09:07:03 Version=2.\x1b[0;1m1\x1b[0m.\x1b[0;1m0\x1b[0m Old=2.0.0\n");
}

TEST_F(QuilletRun, LongCountersKeepTheirClosingEscape) {
  // Ten digits make the summary's counter much longer than usual, and the escape that ends the
  // bold must still follow it.
  writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=1234567890\n");
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::done);
  EXPECT_EQ(messages(), "Date=05.03.2024 Time=09:07:03 Version=1.4.\x1b[0;1m1234567891\x1b[0m Old=1.4.1234567890\n");
}

TEST_F(QuilletRun, ReportsEachFailureWithItsMessageAndFails) {
  struct Row {
    const char* what;
    std::vector<std::string> words;
    std::string message;
  };
  const std::string missing = dir / "missing.rev";
  // VERBOSE adds two things to a failure: the open step's line is ended with "failed.", and a line
  // with the reason follows the message. Without it only the message appears.
  const Row rows[] = {
      {"no arguments", {}, "Error: Wrong arguments!\nREVFILE is not given: see quillet --help.\n"},
      {"VERBOSE alone", {"VERBOSE"}, "Error: Wrong arguments!\nREVFILE is not given: see quillet --help.\n"},
      {"missing revision file", {missing}, "Error: Could not open revision file \"" + missing + "\"!\n"},
      {"missing revision file, verbose",
       {missing, "VERBOSE"},
       "Reading revision file: \"" + missing + "\" ... failed.\nError: Could not open revision file \"" + missing +
           "\"!\nReason: no such file.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    system.output.clear();
    EXPECT_EQ(run(row.words), ReturnCode::failed);
    EXPECT_EQ(messages(), row.message);
  }
  expectRevisionFileUnchanged();
}

TEST_F(QuilletRun, HelpAndVersionSucceed) {
  EXPECT_EQ(run({"?"}), ReturnCode::done);
  EXPECT_EQ(messages(), std::string(commandTemplate) + "\n");
  system.output.clear();
  EXPECT_EQ(run({"--help"}), ReturnCode::done);
  EXPECT_EQ(messages(), help());
  system.output.clear();
  EXPECT_EQ(run({"--version"}), ReturnCode::done);
  // The banner is the whole answer to --version, so nothing is left after it.
  EXPECT_EQ(messages(), "");
  expectRevisionFileUnchanged();
}

TEST(Help, ExplainsEveryItemAndReturnCode) {
  const std::string text = help();
  // Searching backwards from position 0 can match only at the start, so this asks whether the help
  // begins with the usage line.
  EXPECT_EQ(text.rfind("Usage: quillet " + std::string(commandTemplate) + "\n", 0), 0u) << text;
  for (const CommandItem& item : commandItems) {
    // Looks for the item as the template spells it, names and kind mark together, with the blank
    // that sets off its meaning: IB=INCBUILD/S followed by a space.
    EXPECT_NE(text.find(std::string(item.names) + std::string(kindMark(item.kind)) + " "), std::string::npos)
        << item.names;
    EXPECT_NE(text.find(item.meaning), std::string::npos) << item.names;
  }
  for (const ReturnCodeMeaning& code : returnCodes) {
    EXPECT_NE(text.find(std::to_string(static_cast<int>(code.code)) + "  " + std::string(code.meaning)),
              std::string::npos);
  }
  EXPECT_NE(text.find("quillet(1)"), std::string::npos);
}

TEST_F(QuilletRun, StylesAreLeftOutWhereTheUserOrTheTerminalAsks) {
  struct Row {
    std::map<std::string, std::string> environment;
    bool styled;
  };
  const Row rows[] = {
      {{}, true},
      {{{"NO_COLOR", ""}}, true},  // an empty NO_COLOR asks for nothing
      {{{"NO_COLOR", "1"}}, false},
      {{{"TERM", "dumb"}}, false},
      {{{"TERM", "xterm-256color"}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.environment));
    // Replaces the whole environment, so no variable of the row before stays set.
    system.environment = row.environment;
    system.output.clear();
    // The run raises the build on disk, so without this the second row would start from 78 and
    // show 79.
    writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\n");
    EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::done);
    const TerminalStyle& style = row.styled ? ansiStyle : noStyle;
    // Compares the output from its first byte, banner included, since the banner has styles of its
    // own to leave out.
    EXPECT_EQ(system.output, banner(style) + "Date=05.03.2024 Time=09:07:03 Version=1.4." + std::string(style.bold) +
                                 "78" + std::string(style.plain) + " Old=1.4.77\n");
  }
  EXPECT_EQ(banner(noStyle).find('\x1b'), std::string::npos);
}

TEST_F(QuilletRun, SourceDateEpochStampsItsMomentAndTwoRunsWriteTheSameBytes) {
  // 1700000000 seconds are 19675 whole days, which lead to 14.11.2023, and 80000 seconds more,
  // which are 22:13:20 in UTC.
  system.environment["SOURCE_DATE_EPOCH"] = "1700000000";
  writeFile(protoPath, "${DATE} ${TIME} ${FULLVER}\n");
  EXPECT_EQ(run({revisionPath}), ReturnCode::done);
  EXPECT_EQ(messages(), "Date=14.11.2023 Time=22:13:20 Version=1.4.77 Old=1.4.77\n");
  const auto first = readFile(targetPath);
  EXPECT_EQ(first, "14.11.2023 22:13:20 1.4.77\n");
  system.clock.days += 1;  // the system's clock moves on; the stamp does not
  EXPECT_EQ(run({revisionPath}), ReturnCode::done);
  EXPECT_EQ(readFile(targetPath), first);
}

TEST_F(QuilletRun, SourceDateEpochThatNamesNoMomentEndsTheRunWithNothingWritten) {
  // The fraction alone spoils the value; without it this is the moment that the test above
  // accepts.
  system.environment["SOURCE_DATE_EPOCH"] = "1700000000.5";
  EXPECT_EQ(run({revisionPath, "INCBUILD", "VERBOSE"}), ReturnCode::failed);
  // The moment is taken while the revision file is read, so that step fails.
  EXPECT_EQ(messages(), "Reading revision file: \"" + revisionPath +
                            "\" ... failed.\nError: SOURCE_DATE_EPOCH is not a decimal number of seconds before "
                            "10000 AD!\n");
  expectRevisionFileUnchanged();
  EXPECT_FALSE(readFile(targetPath));
}

TEST_F(QuilletRun, MissingLibraryEndsTheRunAfterTheBanner) {
  system.faults.libraryMissing = true;
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::failed);
  // messages() checks the banner before it gives back the rest, so this also proves that the
  // banner came first.
  EXPECT_EQ(messages(), "Error: Could not open utility.library V37\n");
  expectRevisionFileUnchanged();
}

TEST_F(QuilletRun, NoConsoleEndsTheRunAtOnceHavingDoneNothing) {
  system.faults.noConsole = true;
  // Has a return code of its own, apart from failed, since without a console no message could tell
  // the user why.
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::noConsole);
  expectRevisionFileUnchanged();
  EXPECT_FALSE(readFile(targetPath));
}

TEST_F(QuilletRun, MissingPathsAreReportedBeforeAnythingIsWritten) {
  // Set by hand, because writeRevisionFile would add the very PROTO and TARGET lines that must be
  // absent here.
  revisionFile = "BUILD=77\n";
  writeFile(revisionPath, revisionFile);
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::failed);
  EXPECT_EQ(messages(), "Error: No protofile specified in either arguments or revision file!\n");
  expectRevisionFileUnchanged();

  system.output.clear();
  // The prototype is asked for before the target, so the missing target comes to light only once
  // PROTO is given. INCBUILD stands in both runs, and the file still keeps its 77.
  EXPECT_EQ(run({revisionPath, "INCBUILD", "PROTO=" + protoPath}), ReturnCode::failed);
  EXPECT_EQ(messages(), "Error: No target specified in either arguments or revision file!\n");
  expectRevisionFileUnchanged();
}

TEST_F(QuilletRun, PathsOnTheCommandLineServeWhenTheFileHasNone) {
  revisionFile = "BUILD=77\n";
  writeFile(revisionPath, revisionFile);
  // Bare words go in the order revision file, target, prototype. The file has only BUILD, so
  // version and revision count as 0 and the target shows 0.0.78.
  EXPECT_EQ(run({revisionPath, targetPath, protoPath, "INCBUILD"}), ReturnCode::done);
  EXPECT_EQ(readFile(targetPath), "#define VERSION \"0.0.78\"\n#define BUILD 78\n");
}

TEST_F(QuilletRun, UnwritableRevisionFileIsAWarningAndTheTargetIsStillMade) {
  system.faults.renameFails = true;
  // Confines the fault to the revision file; otherwise the target would meet it too and the run
  // would fail instead of warning.
  system.faults.onlyFor = revisionPath;
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::notAllWritten);
  EXPECT_EQ(messages(), "Warning: could not write revision file \"" + revisionPath + "\"!\n" +
                            "Date=05.03.2024 Time=09:07:03 Version=1.4.\x1b[0;1m78\x1b[0m Old=1.4.77\n");
  expectRevisionFileUnchanged();
  // The target carries 78 while the revision file still says 77, which is why the run answers
  // notAllWritten and not done: the next INCBUILD would give 78 a second time.
  EXPECT_EQ(readFile(targetPath), "#define VERSION \"1.4.78\"\n#define BUILD 78\n");
}

// The warning tells why no new revision file could be made, where every failure tells it: with
// VERBOSE.
TEST_F(QuilletRun, TheRevisionFileWarningGivesItsReasonWithVerbose) {
  system.faults.mayNotWrite = true;
  system.faults.onlyFor = revisionPath;
  const std::string warning = "Warning: could not write revision file \"" + revisionPath + "\"!\n";
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::notAllWritten);
  // Takes the first line with its newline. Were there no newline, npos + 1 would wrap to 0 and the
  // empty text would fail the comparison.
  EXPECT_EQ(messages().substr(0, messages().find('\n') + 1), warning);
  system.output.clear();
  EXPECT_EQ(run({revisionPath, "INCBUILD", "VERBOSE"}), ReturnCode::notAllWritten);
  EXPECT_NE(messages().find(warning + "Reason: permission denied.\n"), std::string::npos) << messages();
  expectRevisionFileUnchanged();
}

// Messages that could not be written (a full device) make no success of a run, though its job
// is done; a failure keeps its own code.
TEST_F(QuilletRun, OutputThatCannotBeWrittenIsNoSuccess) {
  struct Row {
    std::vector<std::string> words;
    ReturnCode code;
  };
  // The first three rows do their job and lose only their output, so done becomes notAllWritten.
  // The last fails for a reason of its own and keeps that code.
  const Row rows[] = {
      {{revisionPath, "INCBUILD"}, ReturnCode::notAllWritten},
      {{"--help"}, ReturnCode::notAllWritten},
      {{"--version"}, ReturnCode::notAllWritten},
      {{dir / "missing.rev"}, ReturnCode::failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words.front());
    // Separate from the fixture's system, whose output these rows do not use.
    testing::TestSystem quiet;
    quiet.faults.outputFails = true;
    const std::vector<std::string_view> views(row.words.begin(), row.words.end());
    EXPECT_EQ(runQuillet(quiet, views), row.code);
  }
  // Only the first row gets as far as writing files, so the build has risen exactly once, and both
  // files are complete although nobody could read the messages.
  EXPECT_EQ(readFile(revisionPath),
            "VERSION=1\nREVISION=4\nBUILD=78\nPROTO=" + protoPath + "\nTARGET=" + targetPath + "\n");
  EXPECT_EQ(readFile(targetPath), "#define VERSION \"1.4.78\"\n#define BUILD 78\n");
}

TEST_F(QuilletRun, WarningShowsControlCharactersEscaped) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names cannot hold control characters, so no revision file has one to show";
#endif
  // Must come before writeRevisionFile and onlyFor, which both use the path. The bell character is
  // byte 7: it stands raw in the file's name, while the warning must show it as the four
  // characters \x07 so that it does not reach the terminal.
  revisionPath = dir / "bell\a.rev";
  writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\n");
  system.faults.renameFails = true;
  system.faults.onlyFor = revisionPath;
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::notAllWritten);
  EXPECT_EQ(messages().substr(0, messages().find('\n') + 1),
            "Warning: could not write revision file \"" + dir.path().string() + "/bell\\x07.rev\"!\n");
}

TEST_F(QuilletRun, UnreadableRevisionFileEndsTheRunWithNothingWritten) {
  // Bound to no file, so it strikes at the first one read, which is the revision file. INCBUILD is
  // given to show that a file read only in part is never written back.
  system.faults.readFailsAfter = 10;
  EXPECT_EQ(run({revisionPath, "INCBUILD", "VERBOSE"}), ReturnCode::failed);
  EXPECT_EQ(messages(), "Reading revision file: \"" + revisionPath + "\" ... failed.\n" +
                            "Error: Could not read revision file \"" + revisionPath + "\"!\n");
  expectRevisionFileUnchanged();
  EXPECT_FALSE(readFile(targetPath));
}

TEST_F(QuilletRun, TargetFailuresFailTheRunAndKeepTheOldTarget) {
  struct Row {
    const char* what;
    std::string prototype;
    // A plain function pointer is enough, because the rows' lambdas capture nothing.
    void (*fault)(testing::Faults&);
    std::string message;
    // A reference, so it must be bound to one of the fixture's paths, which outlive the rows, and
    // not to a temporary.
    const std::string& faultyFile;
  };
  const auto none = [](testing::Faults&) {};
  const Row rows[] = {
      {"overlong name", "${" + std::string(1001, 'N') + "}", none,
       "Error: keyword length exceeds 1000 chars, aborting!\n", targetPath},
      {"empty prototype", "", none, "Error: proto file size <= 0!\n", protoPath},
      {"failed read", std::string(prototype), [](testing::Faults& f) { f.readFailsAfter = 5; },
       "Error: Could not read prototype file \"" + protoPath + "\"!\n", protoPath},
      {"failed write", std::string(prototype), [](testing::Faults& f) { f.writeFails = true; },
       "Error: Could not write target file \"" + targetPath + "\"!\n", targetPath},
      {"unwritable target", std::string(prototype), [](testing::Faults& f) { f.mayNotWrite = true; },
       "Error: Could not open target file \"" + targetPath + "\" for writing!\nReason: permission denied.\n",
       targetPath},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    writeFile(targetPath, "old target");
    writeFile(protoPath, row.prototype);
    system.output.clear();
    // Clears all faults first, then names the file, then sets the row's own fault; done later, the
    // clearing would wipe out both.
    system.faults = {};
    system.faults.onlyFor = row.faultyFile;
    row.fault(system.faults);
    // Without a switch the revision file needs no writing back, so only the target is at stake.
    EXPECT_EQ(run({revisionPath, "VERBOSE"}), ReturnCode::failed);
    // Looks only at the end of the output: the step that failed must be the last line opened, with
    // the message directly after it.
    EXPECT_TRUE(messages().ends_with("failed.\n" + row.message)) << system.output;
    // The target's line ends without a full stop, so this finds no success of the target step.
    EXPECT_EQ(system.output.find("bytes written\n"), std::string::npos);
    EXPECT_EQ(readFile(targetPath), "old target");
  }
}

// With VERBOSE each failure of the target phase ends the line of its own step: the reading line
// tells the bytes that were read, whatever size the file claims, before the writing line opens.
TEST_F(QuilletRun, TargetPhaseFailuresEndTheLineOfTheirStep) {
  // Two characters before the name, 1001 letters and the closing brace: 1004 bytes in all.
  const std::string overlong = "${" + std::string(1001, 'N') + "}";
  const std::string reading = "Reading prototype file: \"" + protoPath + "\" ... ";
  const std::string writing = "Writing target file: \"" + targetPath + "\" ... ";
  struct Row {
    const char* what;
    std::string prototype;
    void (*fault)(testing::Faults&);
    std::string faultyFile;  // all files when empty
    std::string tail;        // the output after the summary line
  };
  const auto none = [](testing::Faults&) {};
  // In the first row the read breaks off after 2000 bytes, well past the overlong name and with a
  // target that cannot be opened, yet the reading failure is the one told. In the second the
  // prototype is read whole, 1004 + 4 bytes, and the name is reported ahead of the target. The
  // file that ends early yields its first nine bytes, "#define V", which hold no placeholder and
  // so are written as nine. ${BUILD} is eight bytes and becomes the two of 77.
  const Row rows[] = {
      {"failed read after an overlong name", overlong + std::string(5000, 'p'),
       [](testing::Faults& f) {
         f.readFailsAfter = 2000;
         f.mayNotWrite = true;
       },
       "", reading + "failed.\nError: Could not read prototype file \"" + protoPath + "\"!\n"},
      {"overlong name and a target that does not open", overlong + "tail",
       [](testing::Faults& f) { f.mayNotWrite = true; }, targetPath,
       reading + std::to_string(overlong.size() + 4) + " bytes read.\n" + writing +
           "failed.\nError: keyword length exceeds 1000 chars, aborting!\n"},
      {"a target that does not open", std::string(prototype), [](testing::Faults& f) { f.mayNotWrite = true; },
       targetPath,
       reading + std::to_string(prototype.size()) + " bytes read.\n" + writing +
           "failed.\nError: Could not open target file \"" + targetPath +
           "\" for writing!\nReason: permission denied.\n"},
      {"a file that ends before the size it claimed", std::string(prototype),
       [](testing::Faults& f) { f.readEndsAfter = 9; }, protoPath,
       reading + "9 bytes read.\n" + writing + "9 bytes written\nQuillet is done.\n"},
      {"a file that reads no byte", std::string(prototype), [](testing::Faults& f) { f.readEndsAfter = 0; }, protoPath,
       reading + "failed.\nError: proto file size <= 0!\n"},
      {"no failure", "${BUILD}", none, "",
       reading + "8 bytes read.\n" + writing + "2 bytes written\nQuillet is done.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    writeFile(protoPath, row.prototype);
    system.output.clear();
    system.faults = {};
    system.faults.onlyFor = row.faultyFile;
    row.fault(system.faults);
    // The return code is left alone, since some rows fail and some succeed; the tail tells them
    // apart. No switch raises anything, so each row starts from 77.
    run({revisionPath, "VERBOSE"});
    const std::string output = messages();
    const std::size_t summaryEnd = output.find("Old=1.4.77\n");
    // Without this stop, adding 11 to npos would wrap to a small number and compare the wrong part
    // of the output.
    ASSERT_NE(summaryEnd, std::string::npos) << output;
    // Old=1.4.77 and its newline are 11 characters, so the tail starts on the line after the
    // summary.
    EXPECT_EQ(output.substr(summaryEnd + 11), row.tail);
  }
}

TEST_F(QuilletRun, MissingPrototypeIsReportedAfterTheRevisionFileWasWritten) {
  std::filesystem::remove(protoPath);
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::failed);
  EXPECT_EQ(messages(),
            "Date=05.03.2024 Time=09:07:03 Version=1.4.\x1b[0;1m78\x1b[0m Old=1.4.77\n"
            "Error: Could not open prototype file \"" +
                protoPath + "\"!\n");
  // The raised build is on disk before the prototype is opened, so this failure uses up a build
  // number.
  EXPECT_NE(readFile(revisionPath)->find("BUILD=78\n"), std::string::npos);
}

// Memory may run out at any allocation of the run: each time the run must say so, fail, and
// leave both files as they were.
TEST_F(QuilletRun, DefinesHideRevisionFileLinesAndAreNeverWrittenBack) {
  writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\nCI=file\n");
  writeFile(protoPath, "${CI} ${GITHASH} ${EMPTY}|");
  // Tries the three ways to write a define: -D and a word, --define and a word, and both joined as
  // in -DGITHASH=tarball. Of two defines with one name the later wins, so CI is 42, and both hide
  // the file's CI line.
  EXPECT_EQ(run({revisionPath, "IB", "-D", "CI=first", "--define", "CI=42", "-DGITHASH=tarball", "-D", "EMPTY="}),
            ReturnCode::done);
  EXPECT_EQ(readFile(targetPath), "42 tarball |");
  // Only BUILD has changed: the file keeps CI=file, and none of the defines has become a line.
  EXPECT_EQ(readFile(revisionPath),
            "VERSION=1\nREVISION=4\nBUILD=78\nCI=file\nPROTO=" + protoPath + "\nTARGET=" + targetPath + "\n");
  EXPECT_TRUE(system.programsRun.empty());  // a define hides git: git is not asked
}

// The moment's forms for tools come from the run's one moment, as DATE and TIME do; a line or a
// define of such a name stands, and a define of it is no argument error.
TEST_F(QuilletRun, MomentKeywordsStampTheRunsMomentUnlessALineOrDefineHasTheirName) {
  writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\nEPOCH=file\n");
  writeFile(protoPath, "${DATE} ${TIME} ${ISODATE} ${ISOTIME} ${ISODATETIME} ${EPOCH} ${ISOTIME}|");
  // In minutes: 210 are three hours and a half, so ISODATETIME ends in -03:30.
  system.clock.utcOffset = -210;
  EXPECT_EQ(run({revisionPath, "--strict"}), ReturnCode::done);
  // EPOCH comes from the file's line and not from the clock. --strict lets the run pass, so the
  // moment's names count as keywords even though no line or define has them.
  EXPECT_EQ(readFile(targetPath), "05.03.2024 09:07:03 2024-03-05 09:07:03 2024-03-05T09:07:03-03:30 file 09:07:03|");
  EXPECT_EQ(run({revisionPath, "-D", "ISOTIME=noon"}), ReturnCode::done);
  // Both places of ISOTIME show the define, while ISODATETIME still carries 09:07:03: it is made
  // from the moment and not from the value of ISOTIME.
  EXPECT_EQ(readFile(targetPath), "05.03.2024 09:07:03 2024-03-05 noon 2024-03-05T09:07:03-03:30 file noon|");
  system.environment["SOURCE_DATE_EPOCH"] = "1700000000";
  // Drops the EPOCH line, so that the keyword now gives the moment's own seconds. A moment from
  // SOURCE_DATE_EPOCH is in UTC and ends in Z, whatever offset the clock has.
  writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\n");
  EXPECT_EQ(run({revisionPath}), ReturnCode::done);
  EXPECT_EQ(readFile(targetPath), "14.11.2023 22:13:20 2023-11-14 22:13:20 2023-11-14T22:13:20Z 1700000000 22:13:20|");
  system.output.clear();
  EXPECT_EQ(run({revisionPath, "--get", "EPOCH", "--get", "ISODATETIME"}), ReturnCode::done);
  EXPECT_EQ(system.output, "1700000000\n2023-11-14T22:13:20Z\n");
}

TEST_F(QuilletRun, ArgumentErrorsNameTheWordAfterTheirFirstLine) {
  struct Row {
    std::vector<std::string> words;
    std::string second;
  };
  // The second line depends on the kind of misfit. INCBIULD shows two of them: as a fourth bare
  // word it is one too many, while in the revision file's place it is taken for no file; both name
  // INCBUILD as the likely switch.
  const Row rows[] = {
      {{revisionPath, "--verbose", protoPath},
       "\"--verbose\" is no option: see quillet --help (give a file whose name begins with - as ./-name).\n"},
      {{revisionPath, "t", "p", "extra"}, "\"extra\" is a word too many: every file is given already.\n"},
      {{revisionPath, "-D", "DATE=today"},
       "The define \"DATE=today\" is not NAME=VALUE with a name of your own: counters, paths and derived keywords "
       "are not defined.\n"},
      {{revisionPath, "TARGET"}, "\"TARGET\" has no value: give it as NAME=VALUE or as NAME VALUE.\n"},
      {{revisionPath, "IB=yes"}, "\"IB=yes\" gives a switch a value: a switch is its name alone.\n"},
      {{revisionPath, "t", "PROTO=p", "TARGET=u"},
       "\"TARGET=u\" gives TARGET again: a word before it gave it, by its name or by its place.\n"},
      {{revisionPath, "t", "p", "INCBIULD"}, "\"INCBIULD\" is a word too many: did you mean the switch INCBUILD?\n"},
      {{revisionPath, "INCBIULD"},
       "\"INCBIULD\" is no file: did you mean the switch INCBUILD? (give a new file as ./name)\n"},
      {{revisionPath, targetPath, "verbos", "--verbose"},
       "\"verbos\" is no file: did you mean the switch VERBOSE? (give a new file as ./name)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    system.output.clear();
    EXPECT_EQ(run(row.words), ReturnCode::failed);
    EXPECT_EQ(messages(), "Error: Wrong arguments!\n" + row.second);
  }
  expectRevisionFileUnchanged();
  // A word with dashes that was refused must not have been used as the name of a target either.
  EXPECT_FALSE(readFile(dir / "--verbose"));
}

TEST_F(QuilletRun, AFileWhoseNameBeginsWithADashIsGivenWithItsDirectory) {
  writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\n");
  const std::filesystem::path before = std::filesystem::current_path();
  // The two paths begin with ./ and so depend on the current directory, which has to be the
  // scratch directory while the program runs.
  std::filesystem::current_path(dir.path());
  writeFile("-v.rev", "BUILD=1\n");
  const ReturnCode code = run({"./-v.rev", "./-t.h", protoPath});
  // Put back before the checks, so that the old directory is restored whatever they find.
  std::filesystem::current_path(before);
  EXPECT_EQ(code, ReturnCode::done);
  EXPECT_TRUE(readFile(dir / "-t.h"));
}

// A word close to a switch that names a file is a path like any other.
TEST_F(QuilletRun, AFileNamedCloseToASwitchIsAPath) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  writeFile("INCBULD", "VERSION=1\nREVISION=4\nBUILD=77\n");
  // The file holds counters alone, so target and prototype come from the command line. IB is there
  // to show that a real switch still works beside a file whose name resembles one.
  const ReturnCode code = run({"INCBULD", targetPath, protoPath, "IB"});
  std::filesystem::current_path(before);
  EXPECT_EQ(code, ReturnCode::done);
  EXPECT_EQ(readFile(dir / "INCBULD"), "VERSION=1\nREVISION=4\nBUILD=78\n");
}

// A path of the command line that a line of the revision file sets aside is named with VERBOSE,
// and only then.
TEST_F(QuilletRun, VerboseNamesAPathOfTheCommandLineThatTheRevisionFileSetsAside) {
  const std::string otherTarget = dir / "other.h";
  // Target and prototype are both given on the command line and in the file. The targets differ
  // and are told; the prototypes are the same path, so there is nothing to tell.
  EXPECT_EQ(run({revisionPath, otherTarget, "PROTO", protoPath, "VERBOSE"}), ReturnCode::done);
  const std::string shown = messages();
  const std::string line =
      "The revision file's TARGET line \"" + targetPath + "\" wins over \"" + otherTarget + "\" of the command line.\n";
  // The line must stand between the end of the reading step and the summary, because the conflict
  // is known only once the file has been read.
  EXPECT_NE(shown.find(" bytes read.\n" + line + "Date="), std::string::npos) << shown;
  EXPECT_EQ(shown.find("PROTO line"), std::string::npos) << "the same prototype is set aside for nothing";
  EXPECT_FALSE(readFile(otherTarget));

  system.output.clear();
  EXPECT_EQ(run({revisionPath, otherTarget}), ReturnCode::done);
  EXPECT_EQ(messages().find("wins over"), std::string::npos);
}

TEST_F(QuilletRun, ATargetThatHoldsAKnownPlaceholderIsNotOverwritten) {
  // The prototype given as the target: the swapped arguments.
  writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\nOWN=x\n");
  // Puts a text where the target goes and expects the run to refuse it by naming the placeholder
  // found. INCBUILD is given so that an early write of the revision file would show, and the
  // define makes CI a known keyword.
  const auto refused = [&](const std::string& oldTarget, const std::string& placeholder) {
    SCOPED_TRACE(oldTarget);
    writeFile(targetPath, oldTarget);
    system.output.clear();
    EXPECT_EQ(run({revisionPath, "INCBUILD", "-D", "CI=1"}), ReturnCode::failed);
    EXPECT_EQ(messages(), "Error: Target file \"" + targetPath + "\" holds the placeholder ${" + placeholder +
                              "}: it looks like a prototype, and is not overwritten!\n");
    EXPECT_EQ(readFile(targetPath), oldTarget);
    expectRevisionFileUnchanged();  // refused before anything is written
  };
  refused(std::string(prototype), "FULLVER");
  // Blanks around the brace and the -4 before the name do not hide a placeholder: it still counts
  // as OWN, which is known from the file's own line.
  refused("$ { -4OWN}", "OWN");
  refused("${CI}", "CI");
  // Neither a line nor a define gives this name; the keywords of git and of the moment count as
  // known by themselves.
  refused("${GITDIRTY}", "GITDIRTY");
  refused("${ISODATE}", "ISODATE");

  // The opposite case: the old text must be replaced whole. No switch is given, so each call
  // writes version 1.4.77 again.
  const auto overwritten = [&](const std::string& oldTarget) {
    SCOPED_TRACE(oldTarget.substr(0, 40));
    writeFile(targetPath, oldTarget);
    EXPECT_EQ(run({revisionPath}), ReturnCode::done);
    EXPECT_EQ(readFile(targetPath), "#define VERSION \"1.4.77\"\n#define BUILD 77\n");
  };
  // None of the three is a known placeholder: the first name is no keyword, the second has no
  // braces and the third is never closed.
  overwritten("${UNKNOWN} $FULLVER ${FULLVER");
  // The blanks fill 65533 bytes, so only the first three characters of the placeholder fall within
  // the first 64 KiB and it is not recognised.
  overwritten(std::string(64 * 1024 - 3, ' ') + "${FULLVER}");  // beyond the start that is read
  overwritten("#define BUILD 76\n");
  // The prototype itself as the target, by another spelling of its path.
  writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\n");
  EXPECT_EQ(run({revisionPath, "TARGET", dir.path().string() + "/./version.proto", "PROTO", protoPath}),
            ReturnCode::done);
}

TEST_F(QuilletRun, GetPrintsTheValuesAloneAfterTheRaisesAndWritesNothing) {
  writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\nNAME=app\n");
  system.environment["SOURCE_DATE_EPOCH"] = "1700000000";
  system.faults.programsMissing = true;
  // Values come out one to a line in the order of the --get words, whether joined with an equals
  // sign or not. INCVERSION and IB are applied first, so FULLVER is 2.4.78.
  EXPECT_EQ(run({revisionPath, "INCVERSION", "IB", "--get", "FULLVER", "--get=NAME", "--get", "DATE", "-D", "X=y",
                 "--get", "X", "--get", "GITDESCRIBE"}),
            ReturnCode::done);
  // No banner stands before the values, and the keyword without a value keeps its empty line, so a
  // script can still match lines to its --get words by counting.
  EXPECT_EQ(system.output, "2.4.78\napp\n14.11.2023\ny\n\n");
  // A git keyword that gives nothing is told, on the standard error.
  EXPECT_EQ(system.errorOutput, "Keyword GITDESCRIBE gives nothing: git did not start.\n");
  expectRevisionFileUnchanged();
  EXPECT_FALSE(readFile(targetPath));
  // No PROTO or TARGET needed.
  writeFile(revisionPath, "BUILD=3\n");
  system.output.clear();
  EXPECT_EQ(run({revisionPath, "--get", "BUILD", "--get", "VERSION"}), ReturnCode::done);
  // BUILD is given as it stands, since no raise was asked for, and the missing VERSION reads as 0.
  EXPECT_EQ(system.output, "3\n0\n");
}

// --json prints one object and nothing else: each name once, at its first place (the file's lines,
// the derived keywords, the moment's, git's named by --get, the defines) with the value that a
// placeholder would give it, escaped for JSON; it writes nothing, as --get.
TEST_F(QuilletRun, JsonPrintsEveryValueAsOneObjectAfterTheRaisesAndWritesNothing) {
  writeFile(revisionPath,
            "VERSION=1\nREVISION=4\nBUILD=77\nNAME=J\xFCrgen \"Q\"\\\x01\nNAME=second\nCI=file\n"
            "ISODATE=own\nEMOJI=\xF0\x9F\x98\x80\n");
  // The text was written without writeRevisionFile, so it is read back to give the later check
  // something to compare with.
  revisionFile = *readFile(revisionPath);
  system.environment["SOURCE_DATE_EPOCH"] = "1700000000";
  system.faults.programsMissing = true;
  EXPECT_EQ(run({revisionPath, "--json", "IV", "LOWERTOZERO", "-D", "CI=42", "-D", "X=\ty", "--get", "GITHASH", "--get",
                 "FULLVER"}),
            ReturnCode::done);
  // CI keeps the place of its line but shows the define's 42, and ISODATE stays with the file's
  // lines as own. FULLVER was asked for with --get and still comes once. GITHASH is there only
  // because --get names it, with an empty value since git did not start.
  EXPECT_EQ(system.output,
            "{\n"
            "  \"VERSION\": \"2\",\n  \"REVISION\": \"0\",\n  \"BUILD\": \"0\",\n"
            "  \"NAME\": \"J\\ufffdrgen \\\"Q\\\"\\\\\\u0001\",\n"
            "  \"CI\": \"42\",\n  \"ISODATE\": \"own\",\n  \"EMOJI\": \"\xF0\x9F\x98\x80\",\n"
            "  \"DATE\": \"14.11.2023\",\n  \"TIME\": \"22:13:20\",\n  \"DAY\": \"14\",\n  \"MONTH\": \"11\",\n"
            "  \"YEAR\": \"2023\",\n  \"VERREV\": \"2.0\",\n  \"FULLVER\": \"2.0.0\",\n  \"FULLVERREV\": \"2.0.0\",\n"
            "  \"VERREVBUILD\": \"2.0.0\",\n  \"ISOTIME\": \"22:13:20\",\n"
            "  \"ISODATETIME\": \"2023-11-14T22:13:20Z\",\n  \"EPOCH\": \"1700000000\",\n  \"GITHASH\": \"\",\n"
            "  \"X\": \"\\ty\"\n"
            "}\n");
  EXPECT_EQ(system.errorOutput, "Keyword GITHASH gives nothing: git did not start.\n");
  expectRevisionFileUnchanged();
  EXPECT_FALSE(readFile(targetPath));

  system.output.clear();
  system.errorOutput.clear();
  EXPECT_EQ(run({revisionPath, "--json", "--get", "NOPE"}), ReturnCode::failed);
  // The unknown name is found before any of the object is printed, so a reader of the standard
  // output gets nothing rather than half an object.
  EXPECT_EQ(system.output, "");
  EXPECT_EQ(system.errorOutput, "Error: No keyword \"NOPE\"!\n");
  system.errorOutput.clear();
  EXPECT_EQ(run({revisionPath, "--json=1"}), ReturnCode::failed);
  EXPECT_EQ(system.output, "");
  EXPECT_EQ(system.errorOutput,
            "Error: Wrong arguments!\n\"--json=1\" gives a switch a value: a switch is its name alone.\n");
}

// With --get anywhere on the command line, the standard output carries values alone: the words
// that do not fit are told on the standard error too.
TEST_F(QuilletRun, GetFailuresGoToTheStandardErrorAlone) {
  struct Row {
    std::vector<std::string> words;
    std::string error;
  };
  const std::string wrong = "Error: Wrong arguments!\n";
  // Covers an unknown keyword, a revision file that is not there, and words that do not fit. In
  // the second row the slash binds tighter than the plus signs, so the path is joined before the
  // message.
  const Row rows[] = {
      {{revisionPath, "--get", "FULLVER", "--get", "NOPE"}, "Error: No keyword \"NOPE\"!\n"},
      {{dir / "missing.rev", "--get", "FULLVER"},
       "Error: Could not open revision file \"" + dir / "missing.rev" + "\"!\n"},
      {{"--get", "FULLVER"}, wrong + "REVFILE is not given: see quillet --help.\n"},
      {{revisionPath, "--get"}, wrong + "\"--get\" has no value: give it as NAME=VALUE or as NAME VALUE.\n"},
      {{revisionPath, "--verbose", "--get=FULLVER"},
       wrong + "\"--verbose\" is no option: see quillet --help (give a file whose name begins with - as ./-name).\n"},
      {{revisionPath, "INCVERSON", "--get", "FULLVER"},
       wrong + "\"INCVERSON\" is no file: did you mean the switch INCVERSION? (give a new file as ./name)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    system.output.clear();
    system.errorOutput.clear();
    EXPECT_EQ(run(row.words), ReturnCode::failed);
    // Not even the banner may appear here, or a script would take it for a value.
    EXPECT_EQ(system.output, "");
    EXPECT_EQ(system.errorOutput, row.error);
  }
}

TEST_F(QuilletRun, DryRunPrintsTheRealRunsMessagesAndWritesNothing) {
  // A default time serves as a mark for "no real time"; the ASSERT further down makes sure that
  // the comparison of times rests on a real one.
  const std::filesystem::file_time_type never{};
  struct Row {
    std::vector<std::string> switches;
    std::string lastLine;
  };
  const Row rows[] = {
      {{"INCBUILD"}, "the revision file would change, the target would change"},
      {{}, "the revision file would stay as it is, the target would stay as it is"},
  };
  ASSERT_EQ(run({revisionPath}), ReturnCode::done);  // the target as a run without raises leaves it
  const std::string target = *readFile(targetPath);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.switches));
    std::vector<std::string> words{revisionPath, "VERBOSE"};
    words.insert(words.end(), row.switches.begin(), row.switches.end());
    system.output.clear();
    // The real run comes first and supplies the text that the dry run must repeat. Both files are
    // then put back, so that the dry run starts from the same state.
    ASSERT_EQ(run(words), ReturnCode::done);
    const std::string real = system.output;
    writeFile(revisionPath, revisionFile);
    writeFile(targetPath, target);
    // Taken after the target was put back, so even a rewrite with the same bytes would show as a
    // newer time.
    const auto targetTime = std::filesystem::last_write_time(targetPath);
    ASSERT_NE(targetTime, never);

    words.push_back("--dry-run");
    system.output.clear();
    EXPECT_EQ(run(words), ReturnCode::done);
    std::string expected = real;
    // Turns the real run's wording into the dry run's. The old phrase has 14 characters and the
    // new one 23, so the search goes on just behind the replacement. With INCBUILD this changes
    // two lines, the revision file's and the target's; without it only the target's.
    for (std::size_t at = 0; (at = expected.find(" bytes written", at)) != std::string::npos;) {
      expected.replace(at, 14, " bytes would be written");
      at += 23;
    }
    EXPECT_EQ(system.output, expected + "Dry run, nothing written: " + row.lastLine + ".\n");
    expectRevisionFileUnchanged();
    EXPECT_EQ(readFile(targetPath), target);
    EXPECT_EQ(std::filesystem::last_write_time(targetPath), targetTime);
    // The same three names as before: no temporary file was left either.
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"version.rev", "version.proto", "version.h"}));
  }
}

TEST_F(QuilletRun, DryRunFailsAsTheRealRunWould) {
  // An empty prototype is found out only when it is read, so the dry run must really go through
  // that step to fail here.
  writeFile(protoPath, "");
  EXPECT_EQ(run({revisionPath, "IB", "--dry-run"}), ReturnCode::failed);
  EXPECT_NE(messages().find("Error: proto file size <= 0!\n"), std::string::npos);
  expectRevisionFileUnchanged();
}

TEST_F(QuilletRun, ARunThatNamesNoGitKeywordStartsNoProcess) {
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::done);
  EXPECT_TRUE(system.programsRun.empty());
}

// Slips of the prototype: a name that is no keyword, blanks that belong to a name, a placeholder
// over two lines, one twice, an escape in a name, and one far down a prototype read in pieces.
constexpr std::string_view slips =
    "#define A \"${FULLVERSION}\"\n#define B ${ BUILD }\n$\n{CI}${FULLVERSION}${FULLVER}\n${X\x1b}";
const std::string slipLines =
    "Placeholder ${FULLVERSION} on line 1 gives nothing: no keyword has that name.\n"
    "Placeholder ${ BUILD } on line 2 gives nothing: no keyword has that name.\n"
    "Placeholder ${CI} on line 4 gives nothing: no keyword has that name.\n"
    "Placeholder ${X\\x1b} on line 5 gives nothing: no keyword has that name.\n"
    "Placeholder ${FAR} on line 70005 gives nothing: no keyword has that name.\n";

TEST_F(QuilletRun, PlaceholdersThatGiveNothingAreToldByVerboseAndDryRunOnly) {
  const std::string proto = std::string(slips) + std::string(70000, '\n') + "${FAR}${FULLVERSION}";
  writeFile(protoPath, proto);
  // Placeholders that give nothing leave no trace, and the newline inside the split one goes with
  // it; that is why 1.4.78 follows directly after the second line.
  const std::string target = "#define A \"\"\n#define B \n1.4.78\n" + std::string(70000, '\n');
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::done);
  EXPECT_EQ(messages(), "Date=05.03.2024 Time=09:07:03 Version=1.4.\x1b[0;1m78\x1b[0m Old=1.4.77\n");
  EXPECT_EQ(readFile(targetPath), target);
  for (const std::string_view shows : {"VERBOSE", "--dry-run"}) {
    SCOPED_TRACE(shows);
    system.output.clear();
    EXPECT_EQ(run({revisionPath, std::string(shows)}), ReturnCode::done);
    const std::size_t lines = system.output.find(slipLines);
    ASSERT_NE(lines, std::string::npos) << system.output;
    // Before the target's line, or the dry run's last.
    EXPECT_EQ(system.output.substr(lines + slipLines.size(), 7), shows == "VERBOSE" ? "Writing" : "Dry run");
  }
}

TEST_F(QuilletRun, StrictFailsAtAPlaceholderThatGivesNothingBeforeAnythingIsWritten) {
  writeFile(protoPath, slips);
  // In the first turn --strict is simply given twice, which is accepted, so one loop covers both
  // the real run and the dry run.
  for (const std::string_view kind : {"--strict", "--dry-run"}) {
    SCOPED_TRACE(kind);
    system.output.clear();
    EXPECT_EQ(run({revisionPath, "INCBUILD", "--strict", std::string(kind)}), ReturnCode::failed);
    // Ends at the first slip of the prototype, with an exclamation mark where the verbose line has
    // a full stop; the others are not listed.
    EXPECT_EQ(messages(), "Error: Placeholder ${FULLVERSION} on line 1 gives nothing: no keyword has that name!\n");
    expectRevisionFileUnchanged();
    EXPECT_FALSE(readFile(targetPath));
  }
  // Names that all give something pass, an empty value included.
  writeRevisionFile("VERSION=1\nREVISION=4\nBUILD=77\nEMPTY=\n");
  writeFile(protoPath, "${FULLVER}${EMPTY}");
  EXPECT_EQ(run({revisionPath, "INCBUILD", "--strict", "-D", "CI=7"}), ReturnCode::done);
  EXPECT_EQ(readFile(targetPath), "1.4.78");
}

// Run from elsewhere, git is asked about the revision file's own directory, by the system's rules
// for its path (on Windows, a drive and backslashes).
TEST_F(QuilletRun, GitIsAskedInTheRevisionFilesDirectory) {
  // If the test already ran in the scratch directory, git would be asked in the right place even
  // without -C and the checks below would prove nothing.
  ASSERT_NE(std::filesystem::current_path(), dir.path());
  writeFile(protoPath, "${GITHASH}\n");
  // Git cannot start, but the words of the attempt are still recorded, and they are all that is
  // needed.
  system.faults.programsMissing = true;
  EXPECT_EQ(run({revisionPath, "INCBUILD"}), ReturnCode::done);
  ASSERT_FALSE(system.programsRun.empty());
  const std::vector<std::string>& git = system.programsRun.front();
  // Guards the two indexes below.
  ASSERT_GE(git.size(), 3U);
  EXPECT_EQ(git[1], "-C");
  // Compared as paths and not as strings, so a different spelling of the separators does not count
  // as a difference.
  EXPECT_EQ(std::filesystem::path(git[2]), dir.path());
}

TEST_F(QuilletRun, ExhaustedMemoryAnywhereLosesNothing) {
  const std::string resourcePath = dir / "version.rc";
  const std::string resourceProto = dir / "version.rc.proto";
  writeFile(resourceProto, "${BUILD}");
  const std::string header = "#define VERSION \"1.4.78\"\n#define BUILD 78\n";
  // One target, and two, each of which is old or whole after any failure.
  for (const bool several : {false, true}) {
    SCOPED_TRACE(several ? "two targets" : "one target");
    writeFile(targetPath, "old target");
    writeFile(resourcePath, "old resource");
    std::vector<std::string> words{revisionPath, "INCBUILD"};
    // --stamp adds a second pair, with the target before the equals sign and the prototype after
    // it.
    if (several) words.insert(words.end(), {"--stamp", resourcePath + "=" + resourceProto});
    for (std::size_t allocations = 0;; ++allocations) {
      SCOPED_TRACE("memory runs out after " + std::to_string(allocations) + " allocations");
      system.output.clear();
      // Lets one more allocation succeed each time round, so the failure moves through the run one
      // step at a time until a run completes. The limit is lifted straight after the run.
      system.memory.allocationsLeft = allocations;
      const ReturnCode code = run(words);
      system.memory.allocationsLeft = std::nullopt;
      if (code == ReturnCode::done) break;
      ASSERT_EQ(code, ReturnCode::failed);
      ASSERT_TRUE(messages().ends_with("Error: Out of Memory!\n")) << system.output;
      const bool revisionWritten = readFile(revisionPath) != revisionFile;
      // Once the revision file is written back, only the targets may still be at stake: each is old or
      // whole.
      if (revisionWritten) {
        ASSERT_NE(readFile(revisionPath)->find("BUILD=78\n"), std::string::npos);
        // Puts the build back to 77; otherwise the next round would raise 78 to 79 and the checks
        // for 78 would fail.
        writeFile(revisionPath, revisionFile);
      }
      const std::optional<std::string> target = readFile(targetPath);
      const std::optional<std::string> resource = readFile(resourcePath);
      // With one target a failed run must leave it old, even when the revision file is already
      // written. With two, the first may be in place when memory runs out over the second, but
      // only after the revision file was written; a text cut short is never accepted.
      ASSERT_TRUE(target == "old target" || (several && revisionWritten && target == header)) << *target;
      ASSERT_TRUE(resource == "old resource" || (several && revisionWritten && resource == "78")) << *resource;
      // Both are made old again, since either may have been replaced in this round.
      writeFile(targetPath, "old target");
      writeFile(resourcePath, "old resource");
    }
    EXPECT_EQ(readFile(targetPath), header);
    // In the turn without --stamp nothing names the resource file, so it must still hold its old
    // text.
    EXPECT_EQ(readFile(resourcePath), several ? std::optional<std::string>("78") : "old resource");
    // The run that succeeded left the build at 78; the turn with two targets has to start from 77
    // again.
    writeFile(revisionPath, revisionFile);
  }
}

}  // namespace
}  // namespace quillet
