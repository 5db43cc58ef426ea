// The Windows program run as a user runs it: a device target, a path beyond the ANSI code page,
// and runs killed at any moment.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/windows/handle.h"
#include "platform/windows/run_locks.h"
#include "support/files.h"
#include "support/process.h"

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

// The C runtime's listing of a directory (and so std::filesystem's) stops at MAX_PATH: beyond it,
// the system's own calls, given the prefixed form of the path.
std::wstring prefixed(const std::filesystem::path& path) { return L"\\\\?\\" + path.wstring(); }

std::vector<std::wstring> entriesOf(const std::filesystem::path& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((prefixed(directory) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::wstring_view(found.cFileName) != L"." && std::wstring_view(found.cFileName) != L"..") {
      names.emplace_back(found.cFileName);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

std::set<std::string> longFilesIn(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const std::wstring& name : entriesOf(directory)) names.insert(platform::toUtf8(name));
  return names;
}

// A directory tree removed when the test ends, which the scratch directory could not remove.
struct LongTree {
  explicit LongTree(std::filesystem::path top) : top(std::move(top)) {}
  LongTree(const LongTree&) = delete;
  LongTree& operator=(const LongTree&) = delete;
  ~LongTree() { remove(top); }
  static void remove(const std::filesystem::path& path) {
    for (const std::wstring& name : entriesOf(path)) {
      if (!::DeleteFileW(prefixed(path / name).c_str())) remove(path / name);
    }
    ::RemoveDirectoryW(prefixed(path).c_str());
  }
  std::filesystem::path top;
};

// A pipe's server that offers one connection gets the whole target on it: the run opens the pipe
// once. The spool waits in a temporary directory longer than MAX_PATH.
TEST_F(WindowsRun, APipeTargetIsOpenedOnceWhateverTheTemporaryDirectory) {
  const std::filesystem::path temporary =
      dir.path() / std::string(100, 't') / std::string(100, 'u') / std::string(100, 'v');
  const LongTree tree(dir.path() / std::string(100, 't'));
  std::filesystem::create_directories(temporary);
  const std::wstring name = L"\\\\.\\pipe\\quillet-test-" + std::to_wstring(::GetCurrentProcessId());
  const platform::Handle pipe(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr));
  ASSERT_TRUE(pipe.valid());
  std::string received;
  std::thread server([&] {
    if (!::ConnectNamedPipe(pipe.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) received.append(buffer, got);
  });
  options.environment = {{"TMP", temporary.string()}, {"TEMP", temporary.string()}};
  const auto result =
      runProgram(QUILLET_BINARY, {"v.rev", "INCBUILD", "TARGET=" + platform::toUtf8(name), "PROTO=v.proto"}, options);
  // A server that no run reached is let go by a connection of the test's own.
  const platform::Handle release(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  server.join();
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(received, "#define BUILD 8\n");
  EXPECT_EQ(longFilesIn(temporary), std::set<std::string>{}) << "the spool was left behind";
}

// A revision file and a target whose paths are 300 characters long are read and replaced, again
// and again.
TEST_F(WindowsRun, PathsLongerThanMaxPathWork) {
  const std::filesystem::path deep = dir.path() / std::string(100, 'd') / std::string(100, 'e') / std::string(100, 'f');
  const LongTree tree(dir.path() / std::string(100, 'd'));
  std::filesystem::create_directories(deep);
  const std::string revision = (deep / "v.rev").string();
  const std::string target = (deep / "t.h").string();
  ASSERT_GE(revision.size(), 300U);
  writeFile(revision, "VERSION=1\nREVISION=0\nBUILD=7\n");
  for (const int build : {8, 9}) {
    SCOPED_TRACE(build);
    const auto result =
        runProgram(QUILLET_BINARY, {revision, "INCBUILD", "TARGET=" + target, "PROTO=v.proto"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readFile(revision), "VERSION=1\nREVISION=0\nBUILD=" + std::to_string(build) + "\n");
    EXPECT_EQ(readFile(target), "#define BUILD " + std::to_string(build) + "\n");
    EXPECT_EQ(longFilesIn(deep), (std::set<std::string>{"t.h", "v.rev"}));
  }
}

// The program tells Windows that it takes long paths, which a machine that allows them then gives
// it without the prefixed form too.
TEST_F(WindowsRun, TheProgramIsLongPathAware) {
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&::FreeLibrary)> program(
      ::LoadLibraryExW(platform::toWide(QUILLET_BINARY)->c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE),
      &::FreeLibrary);
  ASSERT_TRUE(program);
  const HRSRC found = ::FindResourceW(program.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr) << "no manifest";
  const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(program.get(), found)));
  const std::string manifest(bytes, ::SizeofResource(program.get(), found));
  EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;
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
