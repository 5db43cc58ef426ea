// What the Windows system promises in its own way: its locks, which a run waits for without
// holding the file open, the temporary files that no kill leaves behind twice, and its child
// processes' command lines.

// windows.h first: the other Windows headers need its definitions.
#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/read_file.h"
#include "platform/replace_file.h"
#include "platform/temporary_names.h"
#include "platform/windows/child_process.h"
#include "platform/windows/handle.h"
#include "platform/windows/run_locks.h"
#include "platform/windows/windows_system.h"
#include "support/files.h"

namespace quillet::platform {
namespace {

using quillet::testing::filesIn;
using quillet::testing::readFile;
using quillet::testing::ScratchDirectory;
using quillet::testing::writeFile;

std::string readAll(ReadableFile& file) {
  const auto content = readToEnd(file, *std::pmr::new_delete_resource());
  return content ? std::string(*content) : "<read failed>";
}

// A handle as another program (a scanner, an editor) holds one: sharing reading and writing, not
// the file's removal.
Handle holdWithoutSharingRemoval(const std::string& path) {
  return Handle(::CreateFileW(toWide(path)->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
}

// The holder replaces its own locked file while another run waits for the lock: the replacement
// works, and the waiter then reads the new file.
TEST(WindowsSystemTest, AWaitingLockerTakesTheFileThatTheHolderRenamedOverThePath) {
  ScratchDirectory scratch;
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  WindowsSystem holderSystem;
  auto holder = holderSystem.OpenLocked(path, LockMode::forWriting, {});
  ASSERT_TRUE(holder);
  EXPECT_EQ(readAll(*holder), "BUILD=77\n");

  std::promise<void> waiting;
  WindowsSystem waiterSystem(WindowsOptions{.beforeWaiting = [&](const std::string&) { waiting.set_value(); }});
  std::unique_ptr<ReadableFile> waited;
  std::jthread waiter([&] {
    waited = waiterSystem.OpenLocked(path, LockMode::forWriting, {});
    if (waited) {
      EXPECT_EQ(readAll(*waited), "BUILD=78\n");
    }
    waited.reset();  // on the thread that holds the lock
  });
  waiting.get_future().wait();
  EXPECT_EQ(replaceFile(holderSystem, path, "BUILD=78\n"), ReplaceOutcome::replaced);
  EXPECT_EQ(readFile(path), "BUILD=78\n");
  holder.reset();
  waiter.join();
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.rev"});
}

TEST(WindowsSystemTest, ALockEndsWithItsFile) {
  ScratchDirectory scratch;
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=1\n");
  WindowsSystem system;
  EXPECT_TRUE(system.OpenLocked(path, LockMode::forWriting, {}));
  bool waited = false;
  WindowsSystem after(WindowsOptions{.beforeWaiting = [&](const std::string&) { waited = true; }});
  EXPECT_TRUE(after.OpenLocked(path, LockMode::forWriting, {}));
  EXPECT_FALSE(waited) << "the lock outlived its file";
  EXPECT_FALSE(system.OpenLocked(scratch / "missing.rev", LockMode::forWriting, {}));
}

// A holder that ended without letting go (killed: the system abandons its mutex as its thread
// ends) keeps no run out: the next one takes the lock over at once, without waiting.
TEST(WindowsSystemTest, ALockThatAnEndedHolderAbandonedIsTakenOver) {
  ScratchDirectory scratch;
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=1\n");
  WindowsSystem holderSystem;
  std::jthread([&] {
    // Never closed, as a killed run closes nothing.
    ASSERT_TRUE(holderSystem.OpenLocked(path, LockMode::forWriting, {}).release());
  }).join();
  WindowsSystem system(WindowsOptions{.beforeWaiting = [](const std::string&) { ADD_FAILURE() << "it waited"; }});
  const auto taken = system.OpenLocked(path, LockMode::forWriting, {});
  ASSERT_TRUE(taken);
  EXPECT_EQ(readAll(*taken), "BUILD=1\n");
}

// An object under the lock's name that is not the user's own mutex (another kind of object, as a
// squatter may make; a mutex that another owner made, as another user or an elevated prompt
// does) is no lock to wait for: the file is refused at once, the lock named as the reason.
TEST(WindowsSystemTest, ALockThatIsNotTheUsersOwnIsRefusedAtOnce) {
  ScratchDirectory scratch;
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=1\n");
  const std::wstring name = lockNameFor(*toWide(path));
  ASSERT_FALSE(name.empty());
  PSID administrators = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(L"BA", &administrators));
  SECURITY_DESCRIPTOR ownedByAdministrators{};
  ::InitializeSecurityDescriptor(&ownedByAdministrators, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorOwner(&ownedByAdministrators, administrators, FALSE);
  ::SetSecurityDescriptorDacl(&ownedByAdministrators, TRUE, nullptr, FALSE);  // open to all
  SECURITY_ATTRIBUTES otherOwner{sizeof otherOwner, &ownedByAdministrators, FALSE};
  struct Case {
    const char* title;
    std::function<HANDLE()> squat;
  };
  const Case cases[] = {
      {"an event", [&] { return ::CreateEventW(nullptr, TRUE, FALSE, name.c_str()); }},
      {"another owner's mutex, held", [&] { return ::CreateMutexW(&otherOwner, TRUE, name.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Handle squatter(c.squat());
    ASSERT_TRUE(squatter.valid()) << ::GetLastError();
    WindowsSystem system(WindowsOptions{.beforeWaiting = [](const std::string&) { ADD_FAILURE() << "it waited"; }});
    EXPECT_FALSE(system.OpenLocked(path, LockMode::forWriting, {}));
    EXPECT_EQ(system.WhyNotOpened().problem, FileProblem::lockUnavailable);
  }
  ::LocalFree(administrators);
  WindowsSystem system;
  EXPECT_TRUE(system.OpenLocked(path, LockMode::forWriting, {})) << "the squatters are gone";
}

// A run killed in its rename leaves its temporary file under the name fixed for the file: the
// next replacement removes it. One that a live run holds is stepped round and left to it.
TEST(WindowsSystemTest, AReplacementRemovesTheTemporaryThatAKilledRunLeft) {
  ScratchDirectory scratch;
  const std::string path = scratch / "v.h";
  writeFile(path, "old");
  const std::string leftover = fixedTemporaryName<wchar_t>(L"v.h");
  writeFile(scratch / leftover, "half");
  WindowsSystem system;
  EXPECT_EQ(replaceFile(system, path, "new"), ReplaceOutcome::replaced);
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"v.h"});

  writeFile(scratch / leftover, "a live run's");
  {
    const Handle live = holdWithoutSharingRemoval(scratch / leftover);
    ASSERT_TRUE(live.valid());
    EXPECT_EQ(replaceFile(system, path, "newer"), ReplaceOutcome::replaced);
  }
  EXPECT_EQ(readFile(path), "newer");
  EXPECT_EQ(readFile(scratch / leftover), "a live run's");
}

// Another program's handle that does not share removal keeps the rename off: it is tried again
// for a while, then fails, with the old file whole and no temporary left.
TEST(WindowsSystemTest, AFileHeldByAnotherProgramIsNotReplaced) {
  ScratchDirectory scratch;
  const std::string path = scratch / "v.h";
  writeFile(path, "old");
  WindowsSystem system;
  const Handle scanner = holdWithoutSharingRemoval(path);
  ASSERT_TRUE(scanner.valid());
  EXPECT_EQ(replaceFile(system, path, "new"), ReplaceOutcome::notWritten);
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"v.h"});
}

// A file that another program holds open without sharing its reading is opened once that program
// lets go, as the rename waits for it: the holder here lets go when the first open is refused.
// One held for good fails after a while.
TEST(WindowsSystemTest, AFileHeldWithoutSharingIsReadOnceItsHolderLetsGo) {
  ScratchDirectory scratch;
  const std::string path = scratch / "v.rev";
  writeFile(path, "BUILD=3\n");
  const auto holdAlone = [&] {
    return Handle(::CreateFileW(toWide(path)->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  };
  Handle holder = holdAlone();
  ASSERT_TRUE(holder.valid());
  int waits = 0;
  WindowsSystem system(WindowsOptions{.whileHeld = [&](const std::string&) {
    ++waits;
    holder.close();
  }});
  auto opened = system.Open(path);
  ASSERT_TRUE(opened);
  EXPECT_EQ(readAll(*opened), "BUILD=3\n");
  opened.reset();
  EXPECT_EQ(waits, 1);

  const Handle forGood = holdAlone();
  ASSERT_TRUE(forGood.valid());
  EXPECT_FALSE(system.Open(path));
}

// Windows' counterpart of the permission bits that a POSIX replacement keeps: the attributes.
// The new file is hidden while it stands under its temporary name, as a kill may leave it there,
// and is no longer once it has taken the place of the file, whose attributes it then has. (Wine
// shows every name that begins with a dot as hidden, so there only the second half can fail.)
TEST(WindowsSystemTest, TheTemporaryIsHiddenAndTheNewFileIsNot) {
  ScratchDirectory scratch;
  WindowsSystem system;
  const auto hidden = [](const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(toWide(path)->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  };
  for (const char* old : {"", "old"}) {
    SCOPED_TRACE(*old ? "a file replaced" : "a file made");
    const std::string path = scratch / (std::string("v") + old + ".h");
    if (*old) writeFile(path, old);
    auto pending = system.BeginReplacement(path, Replacing::forReal);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->Write("new"));
    const std::string temporary = scratch / fixedTemporaryName<wchar_t>(*toWide(path.substr(path.rfind('\\') + 1)));
    EXPECT_TRUE(hidden(temporary));
    EXPECT_EQ(pending->Commit(), ReplaceOutcome::replaced);
    pending.reset();
    EXPECT_FALSE(hidden(path));
    EXPECT_EQ(readFile(path), "new");
  }
}

TEST(WindowsSystemTest, AReplacementKeepsTheOldFilesAttributes) {
  ScratchDirectory scratch;
  const std::string path = scratch / "v.h";
  writeFile(path, "old");
  const std::wstring wide = *toWide(path);
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
  WindowsSystem system;
  EXPECT_EQ(replaceFile(system, path, "new"), ReplaceOutcome::replaced);
  EXPECT_EQ(readFile(path), "new");
  EXPECT_NE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"v.h"});
}

// NUL, by any spelling, takes a target in place; no other device is read or written, since a
// read of one (a serial port, the console) may wait for ever while the run holds its lock.
TEST(WindowsSystemTest, OnlyNulIsADeviceToWriteAndNoneIsOneToRead) {
  WindowsSystem system;
  for (const char* nul : {"NUL", "nul.txt", "\\\\.\\NUL"}) {
    SCOPED_TRACE(nul);
    auto pending = system.BeginReplacement(nul, platform::Replacing::forReal);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->Write("to nowhere"));
    EXPECT_EQ(pending->Commit(), ReplaceOutcome::replaced);
  }
  // CON opens only where the program has a console; the others open, and are refused after.
  for (const char* device : {"COM1", "AUX", "CON", "NUL"}) {
    SCOPED_TRACE(device);
    EXPECT_FALSE(system.Open(device));
    if (std::string_view(device) != "CON") {
      EXPECT_EQ(system.WhyNotOpened().problem, FileProblem::notRegularFile);
    }
    if (std::string_view(device) != "NUL") {
      EXPECT_FALSE(system.BeginReplacement(device, platform::Replacing::forReal));
    }
  }
}

// The revision file is renamed over only while its path names the very file that was read and
// locked, by that one name: checked again just before the rename, after the content is written.
TEST(WindowsSystemTest, AWriteBackIsRefusedWhenThePathChangedWhileTheRunWrote) {
  struct Case {
    const char* title;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"another file renamed over the path",
       [](const std::string& path) {
         ASSERT_TRUE(::MoveFileExW(toWide(path)->c_str(), toWide(path + ".moved")->c_str(), 0));
         writeFile(path, "BUILD=500\n");
       }},
      {"a second name made for the file",
       [](const std::string& path) {
         ASSERT_TRUE(::CreateHardLinkW(toWide(path + ".twin")->c_str(), toWide(path)->c_str(), nullptr));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDirectory scratch;
    const std::string path = scratch / "v.rev";
    writeFile(path, "BUILD=1\n");
    WindowsSystem system;
    auto locked = system.OpenLocked(path, LockMode::forWriting, {});
    ASSERT_TRUE(locked);
    EXPECT_EQ(readAll(*locked), "BUILD=1\n");
    OpenFailure why;
    auto pending = locked->BeginReplacement(Replacing::forReal, why);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->Write("BUILD=2\n"));
    c.change(path);
    EXPECT_EQ(pending->Commit(), ReplaceOutcome::notWritten);
    pending.reset();
    EXPECT_NE(readFile(path), "BUILD=2\n");
    for (const std::string& name : filesIn(scratch.path())) EXPECT_FALSE(name.starts_with(".quillet-")) << name;
  }
}

TEST(WindowsSystemTest, NamesNothingOnlyWhereNoNameIs) {
  ScratchDirectory scratch;
  writeFile(scratch / "file", "x");
  WindowsSystem system;
  EXPECT_FALSE(system.NamesNothing(scratch / "file"));
  EXPECT_FALSE(system.NamesNothing(scratch.path().string()));
  EXPECT_TRUE(system.NamesNothing(scratch / "missing"));
  EXPECT_TRUE(system.NamesNothing(scratch / "missing" + "\\deeper"));
  EXPECT_TRUE(system.NamesNothing(scratch / "bad?name"));
}

TEST(WindowsSystemTest, PathsAreUtf8) {
  ScratchDirectory scratch;
  const std::string path = scratch.path().string() + "\\\xc3\xbcn\xc3\xaf-\xe2\x82\xac.rev";  // "ünï-€.rev"
  WindowsSystem system;
  EXPECT_EQ(replaceFile(system, path, "BUILD=1\n"), ReplaceOutcome::replaced);
  const auto file = system.Open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(readAll(*file), "BUILD=1\n");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(*toWide(path))));
  EXPECT_FALSE(system.Open("not UTF-8 \xff"));
}

// Every path reaches the system in a form that no length limit applies to: full, and prefixed.
TEST(WindowsSystemTest, PathsReachTheSystemInTheirLongForm) {
  const std::wstring here = std::filesystem::current_path().wstring();
  const std::wstring drive = here.substr(0, 2);
  const std::string driveName = toUtf8(drive);
  struct Case {
    std::string path;
    std::wstring form;
  };
  const Case cases[] = {
      {"v.rev", L"\\\\?\\" + here + L"\\v.rev"},
      {driveName + "/a/./b/../v.rev", L"\\\\?\\" + drive + L"\\a\\v.rev"},
      {"\\\\server\\share\\v.rev", L"\\\\?\\UNC\\server\\share\\v.rev"},
      {"\\\\?\\" + driveName + "\\a\\..\\v.rev", L"\\\\?\\" + drive + L"\\a\\..\\v.rev"},  // taken as given
      {"NUL", L"\\\\.\\NUL"},
      {"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
      {"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(systemPathOf(c.path), c.form);
  }
}

// Each word comes back whole from the command line that is made of them, as a program's C runtime
// splits it.
TEST(WindowsSystemTest, ACommandLineGivesEachWordBack) {
  const std::vector<std::wstring> words{L"program", L"two words", L"", L"quote\"inside", L"back\\slash", L"ends in\\",
                                        L"\\\\\"",  L"tab\there", L"*"};
  const std::wstring line = commandLineOf(words);
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> parsed(::CommandLineToArgvW(line.c_str(), &count),
                                                               &::LocalFree);
  ASSERT_TRUE(parsed);
  std::vector<std::wstring> back(parsed.get(), parsed.get() + count);
  EXPECT_EQ(back, words) << toUtf8(line);
}

TEST(WindowsSystemTest, RunProgramGivesTheExitCodeAndOnlyStandardOutput) {
  WindowsSystem system;
  const std::vector<std::string> arguments{"cmd.exe", "/c", "echo out& echo noise 1>&2& exit 3"};
  const auto result = system.RunProgram(arguments, std::vector<std::string>{"QUILLET_X=given"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exitCode, 3);
  EXPECT_EQ(result->standardOutput, "out\r\n");
  EXPECT_FALSE(system.RunProgram(std::vector<std::string>{"quillet-no-such-program"}, {}));
}

}  // namespace
}  // namespace quillet::platform
