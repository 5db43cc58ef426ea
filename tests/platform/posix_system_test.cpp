/*
 * Exercises PosixSystem on real files in a scratch directory, covering locks, file examination,
 * write permission, temporary files and the date, and then runs readToEnd through a TestSystem
 * that counts allocations and can make reads or allocations fail. The lock tests rest on flock
 * locks belonging to an open file description rather than to a process. A second open within this
 * process therefore conflicts with the first, so a probe or another thread can play the part of a
 * separate run. A lock lasts as long as the object that OpenLocked returned, which is why the
 * tests end it by leaving a scope or by reset().
 */
#include "platform/posix_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/read_file.h"
#include "support/test_system.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using quillet::testing::readFile;
using quillet::testing::ScratchDirectory;
using quillet::testing::TestSystem;
using quillet::testing::writeFile;

// Whether another open file description holds the lock on what `path` names now.
bool lockedElsewhere(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB turns a conflict into EWOULDBLOCK instead of a wait. When the lock is free the probe
  // takes it itself, and holds it only until the close below. A path that cannot be opened counts
  // as not locked.
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

std::string readAll(ReadableFile& file) {
  // The marker for a failed read matches no content that these tests write, so a failure shows up
  // in the comparison and is not mistaken for an empty file.
  const auto content = readToEnd(file, *std::pmr::new_delete_resource());
  return content ? std::string(*content) : "<read failed>";
}

// Time for a thread to reach the call that should make it wait; never a measure of speed.
void letOtherThreadRun() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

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
    const auto holder = system.OpenLocked(path);
    ASSERT_TRUE(holder);
    EXPECT_TRUE(lockedElsewhere(path));
    EXPECT_EQ(readAll(*holder), "BUILD=77\n");
  }
  EXPECT_FALSE(lockedElsewhere(path));
  EXPECT_FALSE(system.OpenLocked(scratch / "missing.rev"));
}

TEST_F(PosixSystemTest, ASecondLockerWaitsForTheFirst) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  std::atomic<bool> locked = false;
  std::jthread second;  // declared first, so that it is joined after the holder has let go
  auto holder = system.OpenLocked(path);
  ASSERT_TRUE(holder);

  second = std::jthread([&] {
    const auto file = system.OpenLocked(path);
    // Set only after OpenLocked has returned, so the flag stays false for as long as the thread is
    // blocked on the lock. It is atomic because the main thread reads it while this thread is
    // still running.
    locked = file != nullptr;
  });
  letOtherThreadRun();
  EXPECT_FALSE(locked) << "the second OpenLocked did not wait";
  holder.reset();
  second.join();
  EXPECT_TRUE(locked);
}

TEST_F(PosixSystemTest, AWaitingLockerTakesTheFileRenamedOverThePath) {
  const std::string path = scratch / "version.rev";
  writeFile(path, "BUILD=77\n");
  // Declared before the thread that assigns it, so it outlives that thread. It needs no atomic
  // because the main thread reads it only after join().
  std::unique_ptr<ReadableFile> waited;
  std::jthread second;
  auto holder = system.OpenLocked(path);
  ASSERT_TRUE(holder);

  second = std::jthread([&] { waited = system.OpenLocked(path); });
  letOtherThreadRun();  // so that it has opened the old file and waits for its lock
  // What a run does at its end: a new file renamed over the path while the lock is held.
  writeFile(scratch / "next", "BUILD=78\n");
  // The rename gives the path a new file, but the holder's lock stays on the old one, which no
  // longer has this name. A waiter that simply accepted the lock it was queued for would read
  // BUILD=77 and leave the new file unlocked.
  fs::rename(scratch / "next", path);
  holder.reset();
  second.join();

  ASSERT_TRUE(waited);
  EXPECT_EQ(readAll(*waited), "BUILD=78\n");
  EXPECT_TRUE(lockedElsewhere(path)) << "the lock is not on the file that the path names";
  waited.reset();
  EXPECT_FALSE(lockedElsewhere(path));
}

TEST_F(PosixSystemTest, ExamineFollowsLinksAndTellsKindAndPermissions) {
  const std::string file = scratch / "version.rev";
  writeFile(file, "x");
  fs::permissions(file, static_cast<fs::perms>(0640), fs::perm_options::replace);
  fs::create_directory(scratch.path() / "sub");
  // A relative link target is resolved from the link's own directory, so ../version.rev seen from
  // sub is the file in the scratch directory.
  fs::create_symlink("../version.rev", scratch / "sub/link");
  fs::create_symlink("nowhere", scratch / "dangling");
  // The scratch directory may itself be reached through links, so the expected path is resolved as
  // well.
  const std::string canonical = fs::canonical(file).string();

  const auto plain = system.Examine(file);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->resolvedPath, canonical);
  EXPECT_TRUE(plain->regular);
  EXPECT_EQ(plain->permissions, 0640U);

  const auto linked = system.Examine(scratch / "sub/link");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->resolvedPath, canonical);
  EXPECT_TRUE(linked->regular);
  EXPECT_EQ(linked->permissions, 0640U);  // the file's bits, not the link's

  // The leading 4 is the set-user-ID bit: the reported permissions must cover more than the nine
  // read, write and execute bits.
  fs::permissions(file, static_cast<fs::perms>(04755), fs::perm_options::replace);
  EXPECT_EQ(system.Examine(file)->permissions, 04755U);

  const auto device = system.Examine("/dev/null");
  ASSERT_TRUE(device);
  EXPECT_FALSE(device->regular);
  const auto directory = system.Examine(scratch / "sub");
  ASSERT_TRUE(directory);
  EXPECT_FALSE(directory->regular);

  EXPECT_FALSE(system.Examine(scratch / "missing"));
  EXPECT_FALSE(system.Examine(scratch / "dangling"));
}

TEST_F(PosixSystemTest, MayWriteAsksTheSystemForThisUser) {
  const std::string file = scratch / "version.rev";
  writeFile(file, "x");
  EXPECT_TRUE(system.MayWrite(file));
  EXPECT_FALSE(system.MayWrite(scratch / "missing"));

  // The permission test comes last because root passes write checks whatever the bits are, and the
  // skip ends the test there.
  fs::permissions(file, static_cast<fs::perms>(0444), fs::perm_options::replace);
  if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
  EXPECT_FALSE(system.MayWrite(file));
}

TEST_F(PosixSystemTest, CreateTemporaryGivesTheBitsAskedForAndRenamesOver) {
  const std::string path = scratch / "target.h";
  // Lists everything in the directory except the target, so whatever it finds while a replacement
  // is pending is the temporary file.
  const auto others = [&] {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      if (entry.path().filename() != "target.h") found.insert(entry.path());
    }
    return found;
  };
  // umask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);

  for (const std::optional<unsigned> permissions : {std::optional<unsigned>(0640), std::optional<unsigned>(0755),
                                                    std::optional<unsigned>(0444), std::optional<unsigned>()}) {
    SCOPED_TRACE(permissions ? ::testing::Message() << "mode 0" << std::oct << *permissions
                             : ::testing::Message() << "no mode given");
    // Bits that were asked for must arrive exactly, untouched by the mask. Without them the usual
    // creation rule applies: a mask of 022 gives 0666 & ~022 = 0644.
    const unsigned expected = permissions.value_or(0666 & ~mask);
    auto temporary = system.CreateTemporary(path, permissions);
    ASSERT_TRUE(temporary);
    const auto created = others();
    ASSERT_EQ(created.size(), 1U) << "the temporary file is not in the target's directory";
    EXPECT_EQ(static_cast<unsigned>(fs::status(*created.begin()).permissions()), expected);
    EXPECT_TRUE(temporary->Write("content"));  // whatever the bits, the file is open for writing
    EXPECT_TRUE(temporary->Flush());
    EXPECT_TRUE(temporary->RenameOver(path));
    temporary.reset();
    EXPECT_EQ(readFile(path), "content");
    EXPECT_EQ(static_cast<unsigned>(fs::status(path).permissions()), expected);
    EXPECT_TRUE(others().empty());
  }

  // Given up before the rename, it is removed and the file stays.
  system.CreateTemporary(path, std::nullopt)->Write("lost");
  // The unnamed temporary was destroyed at the end of the statement above, so its file must
  // already be gone.
  EXPECT_TRUE(others().empty());
  EXPECT_EQ(readFile(path), "content");
  EXPECT_FALSE(system.CreateTemporary(scratch / "missing/target.h", std::nullopt));
}

TEST_F(PosixSystemTest, DateStampFieldsStayInTheirRanges) {
  const DateStamp now = system.DateStamp();
  // Days count from 1 January 1978. The 46 years to 2024 give 46 * 365 + 11 leap days = 16801, so
  // the check holds from 1 January 2024 on.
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
  // Every seventh number, starting with 0, is followed by a NUL byte, which would cut the content
  // short if it were handled as a C string. The lengths add up to 20 + 270 + 3600 + 1222 * 5 =
  // 10000 bytes.
  for (int i = 0; content.size() < 10000; ++i) content += std::to_string(i) + (i % 7 == 0 ? '\0' : '\n');
  const std::string path = scratch / "large";
  writeFile(path, content);

  const auto file = system.Open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->ExamineFH(), static_cast<std::int64_t>(content.size()));
  const auto read = readToEnd(*file, system.Memory());
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(*read), content);
  // A buffer that grew while reading would need more than one allocation.
  EXPECT_EQ(system.memory.allocations, 1U);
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
  // An empty file gives an empty text, which is distinct from the nullopt of a failed read.
  EXPECT_EQ(readToEnd(*system.Open(scratch / "empty"), system.Memory()), "");
}

TEST(ReadToEnd, AFailedReadIsNoEndOfFile) {
  TestSystem system;
  ScratchDirectory scratch;
  const std::string path = scratch / "large";
  writeFile(path, std::string(10000, 'x'));
  // The failures range from before the first byte to one byte short of the 10000. Even then the
  // partial content must not be returned as if the file had ended.
  for (const std::size_t after : {0U, 4096U, 5000U, 9999U}) {
    SCOPED_TRACE(after);
    system.faults.readFailsAfter = after;
    EXPECT_FALSE(readToEnd(*system.Open(path), system.Memory()));
  }
}

TEST(ReadToEnd, ExhaustedMemoryThrows) {
  TestSystem system;
  ScratchDirectory scratch;
  writeFile(scratch / "f", "abc");
  system.memory.allocationsLeft = 0;
  EXPECT_THROW(readToEnd(*system.Open(scratch / "f"), system.Memory()), std::bad_alloc);
}

}  // namespace
}  // namespace quillet::platform
