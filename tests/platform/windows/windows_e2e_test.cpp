// The Windows program run as a user runs it: a device target, a path beyond the ANSI code page,
// and runs killed at any moment.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/windows/handle.h"
#include "platform/windows/run_locks.h"
#include "support/process.h"
#include "support/test_system.h"

namespace quillet::testing {
namespace {

class WindowsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir / "v.rev", "VERSION=1\nREVISION=0\nBUILD=7\n");
    writeFile(dir / "v.proto", "#define BUILD ${BUILD}\n");
    options.workingDirectory = dir.path().string();
  }
  ScratchDirectory dir;
  ProcessOptions options;
};

TEST_F(WindowsRun, ADeviceTargetIsWrittenInPlace) {
  const auto result = runProgram(QUILLET_BINARY, {"v.rev", "INCBUILD", "TARGET=NUL", "PROTO=v.proto"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(readFile(dir / "v.rev"), "VERSION=1\nREVISION=0\nBUILD=8\n");
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"v.proto", "v.rev"}));
}

// Another device than NUL is no target: the run ends with the target's open message, the
// revision file written back.
TEST_F(WindowsRun, ADeviceTargetOtherThanNulIsRefused) {
  for (const char* device : {"AUX", "COM1", "con"}) {
    SCOPED_TRACE(device);
    const auto result =
        runProgram(QUILLET_BINARY, {"v.rev", "TARGET=" + std::string(device), "PROTO=v.proto"}, options);
    EXPECT_EQ(result.exitCode, 10) << result.output;
    EXPECT_NE(result.output.find("Error: Could not open target file \"" + std::string(device) + "\" for writing!\n"),
              std::string::npos)
        << result.output;
  }
}

// A revision file whose lock cannot be had (another kind of object under the lock's name) is
// refused at once, saying so even without VERBOSE.
TEST_F(WindowsRun, ALockThatCannotBeHadIsTold) {
  const std::wstring name = platform::lockNameFor(*platform::toWide(dir / "v.rev"));
  const platform::Handle squatter(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(squatter.valid());
  const auto result = runProgram(QUILLET_BINARY, {"v.rev", "INCBUILD"}, options);
  EXPECT_EQ(result.exitCode, 10) << result.output;
  EXPECT_NE(result.output.find("Error: Could not open revision file \"v.rev\"!\nReason: its lock could not be had.\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(readFile(dir / "v.rev"), "VERSION=1\nREVISION=0\nBUILD=7\n");
}

TEST_F(WindowsRun, APathBeyondTheAnsiCodePageWorksAndIsShownInUtf8) {
  const std::string name = "\xe7\x89\x88\xe6\x9c\xac-\xc3\xbc.h";  // "版本-ü.h"
  const auto result =
      runProgram(QUILLET_BINARY, {"v.rev", "INCBUILD", "TARGET=" + name, "PROTO=v.proto", "VERBOSE"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Writing target file: \"" + name + "\""), std::string::npos) << result.output;
  std::ifstream written(dir.path() / std::filesystem::path(L"\u7248\u672c-\u00fc.h"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "#define BUILD 8\n");
}

// Killed at random moments (TerminateProcess, which nothing can catch): every file is old or new,
// whole, and the temporary files are gone, since the system removes them as the program ends.
TEST_F(WindowsRun, RunsKilledAtAnyMomentLeaveWholeFilesAndNoLitter) {
  std::mt19937 random(17);
  for (int run = 0; run < 20; ++run) {
    StartedProcess process =
        startProgram(QUILLET_BINARY, {"v.rev", "INCBUILD", "TARGET=v.h", "PROTO=v.proto"}, options);
    ::Sleep(std::uniform_int_distribution<DWORD>(0, 30)(random));
    ::TerminateProcess(process.process, 9);
    finishProgram(process);
  }
  const auto revision = readFile(dir / "v.rev").value_or("");
  EXPECT_EQ(revision.rfind("VERSION=1\nREVISION=0\nBUILD=", 0), 0U) << revision;
  EXPECT_EQ(revision.back(), '\n') << revision;
  std::size_t temporaries = 0;
  for (const std::string& name : filesIn(dir.path())) temporaries += name.starts_with(".quillet-");
  EXPECT_LE(temporaries, 2U) << "at most one per file";
  const auto clean = runProgram(QUILLET_BINARY, {"v.rev", "TARGET=v.h", "PROTO=v.proto"}, options);
  EXPECT_EQ(clean.exitCode, 0) << clean.output;
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"v.h", "v.proto", "v.rev"}));
}

}  // namespace
}  // namespace quillet::testing
