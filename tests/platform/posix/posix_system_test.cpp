#include "platform/posix/posix_system.h"

#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/temporary_file.h"
#include "platform/read_file.h"
#include "support/files.h"
#include "support/forked_call.h"
#include "support/test_system.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using quillet::testing::ForkedCall;
using quillet::testing::lockedElsewhere;
using quillet::testing::ProcessSignal;
using quillet::testing::readFile;
using quillet::testing::ScratchDirectory;
using quillet::testing::TestSystem;
using quillet::testing::writeFile;

std::string readAll(ReadableFile& file) {
  const auto content = readToEnd(file, *std::pmr::new_delete_resource());
  return content ? std::string(*content) : "<read failed>";
}

class PosixSystemTest : public ::testing::Test {
 protected:
  PosixSystem system;
  ScratchDirectory scratch;
};

TEST_F(PosixSystemTest, OpenLockedHoldsTheLockUntilClosed) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  EXPECT_FALSE(lockedElsewhere(path));
  {
    const auto holder = system.OpenLocked(path, platform::LockMode::forWriting, {});
    ASSERT_TRUE(holder);
    EXPECT_TRUE(lockedElsewhere(path, F_RDLCK)) << "not exclusive";
    EXPECT_EQ(readAll(*holder), "BUILD=77\n");
  }
  EXPECT_FALSE(lockedElsewhere(path));
  EXPECT_FALSE(system.OpenLocked(scratch / "missing.rev", platform::LockMode::forWriting, {}));
}

// A file with no write bit for anyone is never written back: it is shared, also by root.
TEST_F(PosixSystemTest, AFileThatIsNotWrittenBackGetsASharedLock) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  fs::permissions(path, fs::perms(0444), fs::perm_options::replace);
  ProcessSignal start;
  ForkedCall second([&] {
    PosixSystem other;
    return start.wait() && other.OpenLocked(path, platform::LockMode::forWriting, {}) ? 0 : 1;
  });
  const auto first = system.OpenLocked(path, platform::LockMode::forWriting, {});
  ASSERT_TRUE(first);
  start.raise();
  EXPECT_EQ(second.wait(), 0) << "the second reader did not get the file";
  EXPECT_TRUE(lockedElsewhere(path, F_WRLCK));
  EXPECT_FALSE(lockedElsewhere(path, F_RDLCK));
}

// A run that only reads asks for a shared lock, of a file that it could write.
TEST_F(PosixSystemTest, ASharedLockIsSharedWithReadersAndKeepsWritersOut) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  ProcessSignal start;
  ForkedCall second([&] {
    PosixSystem other;
    return start.wait() && other.OpenLocked(path, platform::LockMode::shared, {}) ? 0 : 1;  // does not wait
  });
  const auto first = system.OpenLocked(path, platform::LockMode::shared, {});
  ASSERT_TRUE(first);
  start.raise();
  EXPECT_EQ(second.wait(), 0) << "the second reader did not get the file";
  EXPECT_TRUE(lockedElsewhere(path, F_WRLCK));
  EXPECT_FALSE(lockedElsewhere(path, F_RDLCK));
}

TEST_F(PosixSystemTest, ASecondLockerWaitsForTheFirst) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  ProcessSignal start;
  ForkedCall second([&] {  // a run of its own
    PosixSystem other;
    return start.wait() && other.OpenLocked(path, platform::LockMode::forWriting, {}) ? 0 : 1;
  });
  auto holder = system.OpenLocked(path, platform::LockMode::forWriting, {});
  ASSERT_TRUE(holder);
  start.raise();
  ASSERT_TRUE(testing::waitForLockWaiter(path, [&] { return second.finished(); }));
  holder.reset();
  EXPECT_EQ(second.wait(), 0);
}

// A lock that is free is taken without a word; one that another process holds is waited for,
// and a wait of about a second is told once, with the holder that a classic lock names.
TEST_F(PosixSystemTest, ALongWaitForTheLockIsToldOnceWithItsHolder) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  std::vector<std::optional<std::int64_t>> told;
  const auto tell = [&](std::optional<std::int64_t> holder) { told.push_back(holder); };
  EXPECT_TRUE(system.OpenLocked(path, platform::LockMode::forWriting, tell));
  EXPECT_TRUE(told.empty()) << "a free lock was waited for";

  ProcessSignal locked;
  ProcessSignal letGo;
  ForkedCall holder([&] {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) return 1;
    locked.raise();
    return letGo.wait() ? 0 : 2;
  });
  ASSERT_TRUE(locked.wait());
  const auto file = system.OpenLocked(path, platform::LockMode::shared, [&](std::optional<std::int64_t> who) {
    tell(who);
    letGo.raise();
  });
  EXPECT_TRUE(file);
  EXPECT_EQ(told, (std::vector<std::optional<std::int64_t>>{holder.processId()}));
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(PosixSystemTest, AWaitingLockerTakesTheFileRenamedOverThePath) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  ProcessSignal start;
  ProcessSignal holding;
  ProcessSignal checked;
  ForkedCall second([&] {
    PosixSystem other;
    if (!start.wait()) return 3;
    const auto waited = other.OpenLocked(path, platform::LockMode::forWriting, {});
    if (!waited || readAll(*waited) != "BUILD=78\n") return 1;
    holding.raise();
    return checked.wait() ? 0 : 2;
  });
  auto holder = system.OpenLocked(path, platform::LockMode::forWriting, {});
  ASSERT_TRUE(holder);
  start.raise();
  // It has opened the old file and waits for its lock.
  ASSERT_TRUE(testing::waitForLockWaiter(path, [&] { return second.finished(); }));
  // What a run does at its end: a new file renamed over the path while the lock is held.
  writeFile(scratch / "next", "BUILD=78\n");
  fs::rename(scratch / "next", path);
  holder.reset();

  ASSERT_TRUE(holding.wait()) << "the waiter did not get the new file";
  EXPECT_TRUE(lockedElsewhere(path)) << "the lock is not on the file that the path names";
  checked.raise();
  EXPECT_EQ(second.wait(), 0);
  EXPECT_FALSE(lockedElsewhere(path));
}

// A replacement begun with a file opened earlier compares with what the name holds now: a file
// put under the name in between is the old one, and the one opened before is let go.
TEST_F(PosixSystemTest, AReplacementOfAnOpenedFileComparesWithWhatTheNameHoldsNow) {
  const std::string path = scratch / "version.h";
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "kept");
    writeFile(path, "#define BUILD 77\n");
    auto opened = system.Open(path);
    ASSERT_TRUE(opened);
    if (swapped) {
      writeFile(scratch / "other", "#define BUILD 78\n");
      fs::rename(scratch / "other", path);
    }
    auto pending = system.BeginReplacementOfOpened(path, platform::Replacing::forReal, std::move(opened));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->Match("#define BUILD 78\n") && pending->MatchedWhole(), swapped);
  }
}

// The run's own replacement of its locked file: the new file is locked before anyone can open it
// under the path, and stays locked until the run lets go of the file it opened.
TEST_F(PosixSystemTest, ReplacingTheLockedFileKeepsTheLockUntilTheHolderCloses) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  auto holder = system.OpenLocked(path, platform::LockMode::forWriting, {});
  ASSERT_TRUE(holder);
  auto pending = system.BeginReplacement(path, platform::Replacing::forReal);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(pending->Write("BUILD=78\n"));
  ASSERT_EQ(pending->Commit(), ReplaceOutcome::replaced);
  pending.reset();
  // Read only at the end: closing a descriptor of the file here would end a classic lock.
  EXPECT_TRUE(lockedElsewhere(path)) << "the new file is not locked";
  holder.reset();
  EXPECT_FALSE(lockedElsewhere(path));
  EXPECT_EQ(readFile(path), "BUILD=78\n");
}

// A classic record lock ends when its process closes any descriptor of the file: the file that a
// run holds locked, opened once more (as the prototype) or to be replaced and abandoned, must not
// end the lock when that descriptor goes.
TEST_F(PosixSystemTest, OtherDescriptorsOfTheLockedFileDoNotEndItsLock) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  auto holder = system.OpenLocked(path, platform::LockMode::forWriting, {});
  ASSERT_TRUE(holder);
  {
    const auto again = system.Open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(readAll(*again), "BUILD=77\n");
  }
  EXPECT_TRUE(lockedElsewhere(path)) << "reading it again ended the lock";
  {
    auto abandoned = system.BeginReplacement(path, platform::Replacing::forReal);
    ASSERT_TRUE(abandoned);
    ASSERT_TRUE(abandoned->Write("BUILD=78\n"));
  }
  EXPECT_TRUE(lockedElsewhere(path)) << "an abandoned replacement ended the lock";
  holder.reset();
  EXPECT_FALSE(lockedElsewhere(path));
}

#if defined(__linux__) && !defined(__NR_fcntl64)  // where it is, the C library locks through it
// Makes every record lock call of this process and its children fail with ENOLCK, as a file
// system that refuses locks does. False when the kernel has no such filters.
bool refuseRecordLocks() {
  constexpr auto allow = SECCOMP_RET_ALLOW;
  constexpr auto refuse = SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA);
  std::array filter{
      sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 6),
      sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLK, 3, 0),
      sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLKW, 2, 0),
      sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLK, 1, 0),
      sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLKW, 0, 1),
      sock_filter BPF_STMT(BPF_RET | BPF_K, refuse),
      sock_filter BPF_STMT(BPF_RET | BPF_K, allow),
  };
  const sock_fprog program{.len = static_cast<unsigned short>(filter.size()), .filter = filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A file that opens but whose lock the system refuses (not one that another holds) says so,
// rather than that it did not open.
TEST_F(PosixSystemTest, ALockThatCannotBeMadeIsToldAsSuch) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  constexpr int noFilters = 2;
  ForkedCall refused([&] {
    if (!refuseRecordLocks()) return noFilters;
    PosixSystem other;
    if (other.OpenLocked(path, platform::LockMode::forWriting, {})) return 1;
    return other.WhyNotOpened().problem == FileProblem::lockUnavailable ? 0 : 3;
  });
  const int outcome = refused.wait();
  if (outcome == noFilters) GTEST_SKIP() << "the kernel filters no system calls here";
  EXPECT_EQ(outcome, 0) << (outcome == 1 ? "the lock was had" : "the reason is not the lock");
}
#endif

// No run waits forever: a pipe without a writer is refused at once, as a file that does not open.
// A directory, which would read as an error, is refused as well.
TEST_F(PosixSystemTest, APipeOrADirectoryDoesNotOpen) {
  const std::string pipe = scratch / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {pipe, scratch.path().string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(system.Open(path));
    EXPECT_FALSE(system.OpenLocked(path, platform::LockMode::forWriting, {}));
  }
}

TEST_F(PosixSystemTest, APathWithANulByteNamesNoFile) {
  writeFile(scratch / "p", "x");
  const std::string cut = scratch / "p" + std::string(1, '\0') + "junk";
  EXPECT_FALSE(system.Open(cut));
  EXPECT_FALSE(system.OpenLocked(cut, platform::LockMode::forWriting, {}));
  EXPECT_FALSE(system.BeginReplacement(cut, platform::Replacing::forReal));
  EXPECT_EQ(readFile(scratch / "p"), "x");
}

// Only a name that the system says is not there names nothing: a link that leads nowhere is a
// name.
TEST_F(PosixSystemTest, NamesNothingOnlyWhereNoNameIs) {
  writeFile(scratch / "file", "x");
  ASSERT_EQ(::symlink("nowhere", (scratch / "dangling").c_str()), 0);
  struct Row {
    std::string path;
    bool nothing;
  };
  const Row rows[] = {
      {scratch / "file", false},
      {scratch.path().string(), false},
      {scratch / "dangling", false},
      {scratch / "missing", true},
      {scratch / "missing/deeper", true},
      {scratch / "file/under", true},  // a file on the way is no directory
      {scratch / "file" + std::string(1, '\0'), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(system.NamesNothing(row.path), row.nothing);
  }
}

TEST_F(PosixSystemTest, ANameInADirectoryThatMayNotBeSearchedMayBeThere) {
  if (::geteuid() == 0) GTEST_SKIP() << "root searches every directory";
  fs::create_directory(scratch / "closed");
  writeFile(scratch / "closed/inside", "x");
  fs::permissions(scratch / "closed", fs::perms::none);
  EXPECT_FALSE(system.NamesNothing(scratch / "closed/inside"));
  EXPECT_FALSE(system.NamesNothing(scratch / "closed/missing"));
}

TEST_F(PosixSystemTest, DateStampFieldsStayInTheirRanges) {
  const DateStamp now = system.DateStamp();
  EXPECT_GT(now.days, 16800);  // after 2024
  EXPECT_GE(now.minute, 0);
  EXPECT_LT(now.minute, 24 * 60);
  EXPECT_GE(now.tick, 0);
  EXPECT_LT(now.tick, 60 * ticksPerSecond);
}

TEST(ReadToEnd, ReadsAFileWholeInOneAllocation) {
  TestSystem system;
  ScratchDirectory scratch;
  std::string content;
  for (int i = 0; content.size() < 10000; ++i) content += std::to_string(i) + (i % 7 == 0 ? '\0' : '\n');
  const std::string path = scratch / "large";
  writeFile(path, content);

  const auto file = system.Open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->ExamineFH(), static_cast<std::int64_t>(content.size()));
  const auto read = readToEnd(*file, system.Memory());
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(*read), content);
  EXPECT_EQ(system.memory.allocations, 1U);
}

// Large blocks are mapped apart from the heap: each must be usable to its last byte, and must go
// back whole, whatever its size beside the pages it is mapped in.
TEST_F(PosixSystemTest, MemoryGivesBlocksOfAnySizeWhole) {
  std::pmr::memory_resource& memory = system.Memory();
  constexpr std::size_t mib = std::size_t{1} << 20;
  for (const std::size_t size : {std::size_t{100}, 4 * mib - 1, 4 * mib, 5 * mib + 3, 64 * mib}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<unsigned char*>(memory.allocate(size, alignof(std::max_align_t)));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0U);
    block[0] = 1;
    block[size - 1] = 2;
    EXPECT_EQ(block[0] + block[size - 1], 3);
    memory.deallocate(block, size, alignof(std::max_align_t));
  }
  const std::string path = scratch / "large";
  const std::string content(5 * mib + 3, 'x');
  writeFile(path, content);
  const auto read = readToEnd(*system.Open(path), memory);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::string_view(*read) == content);
}

TEST(ReadToEnd, ReadsFromWhereTheFileStands) {
  TestSystem system;
  ScratchDirectory scratch;
  writeFile(scratch / "f", "abcdef");
  writeFile(scratch / "empty", "");

  const auto file = system.Open(scratch / "f");
  char first[2];
  ASSERT_EQ(file->Read(first, sizeof first), 2U);
  EXPECT_EQ(readToEnd(*file, system.Memory()), "cdef");
  EXPECT_EQ(readToEnd(*system.Open(scratch / "empty"), system.Memory()), "");
}

TEST(ReadToEnd, AFailedReadIsNoEndOfFile) {
  TestSystem system;
  ScratchDirectory scratch;
  const std::string path = scratch / "large";
  writeFile(path, std::string(10000, 'x'));
  for (const std::size_t after : {0U, 4096U, 5000U, 9999U}) {
    SCOPED_TRACE(after);
    system.faults.readFailsAfter = after;
    EXPECT_FALSE(readToEnd(*system.Open(path), system.Memory()));
  }
}

TEST(ReadToEnd, ExhaustedMemoryThrows) {
  TestSystem system;
  ScratchDirectory scratch;
  writeFile(scratch / "f", std::string(100, 'a'));  // beyond any short-string buffer
  system.memory.allocationsLeft = 0;
  EXPECT_THROW(readToEnd(*system.Open(scratch / "f"), system.Memory()), std::bad_alloc);
}

// A build run in the background of a shell, or under nohup, ignores some of the signals that
// remove a temporary name: making one must leave those ignored and give the others the handler.
TEST(SignalRemoval, ASignalThatTheProgramIgnoresStaysIgnored) {
  testing::ForkedCall child([] {
    ::signal(SIGHUP, SIG_IGN);
    {
      const SignalsHeld held;
      const SignalRemoval removal(AT_FDCWD, ".quillet-test");
    }
    struct sigaction hangUp {};
    struct sigaction terminate {};
    ::sigaction(SIGHUP, nullptr, &hangUp);
    ::sigaction(SIGTERM, nullptr, &terminate);
    const bool handled = terminate.sa_handler != SIG_DFL && terminate.sa_handler != SIG_IGN;
    return hangUp.sa_handler == SIG_IGN && handled ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace quillet::platform
