#include "platform/replace_file.h"

#include <fcntl.h>
#include <grp.h>
// The Linux kernel's file flags and attributes, which tests below give a file.
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/xattr.h>
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/replace_file_cases.h"
#include "support/forked_call.h"
#include "support/process.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using quillet::testing::Faults;
using quillet::testing::filesIn;
using quillet::testing::readFile;
using quillet::testing::ScratchDirectory;
using quillet::testing::TestSystem;
using quillet::testing::writeFile;

unsigned modeOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return ~0U;
  return status.st_mode & 07777;
}

void setMode(const std::string& path, unsigned mode) {
  fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

unsigned newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Options for a system whose temporary files are named from the start, as where unnamed files are
// missing, with `hook` told of the moments of their naming.
ReplacementOptions namedTemporaries(TemporaryHook hook = {}) {
  ReplacementOptions options;
  options.naming = Naming::named;
  options.atTemporary = std::move(hook);
  return options;
}

// As any newly created file, not a temporary file's 0600.
TEST_F(ReplaceFile, ANewFileHasTheModeOfAnyNewFile) {
  const std::string path = scratch / "version.h";
  EXPECT_EQ(outcomeName(replace(path)), "replaced");
  EXPECT_EQ(modeOf(path), newFileMode());
}

TEST_F(ReplaceFile, ReplacesAnExistingFileWholeAndKeepsItsPermissionBits) {
  const std::string path = scratch / "version.rev";
  for (const unsigned mode : {0640U, 0755U, 0600U, 0664U}) {
    SCOPED_TRACE(::testing::Message() << "mode 0" << std::oct << mode);
    writeFile(path, oldContent);
    setMode(path, mode);
    std::ifstream reader(path, std::ios::binary);  // opened before the replacement

    EXPECT_EQ(outcomeName(replace(path, "short\n")), "replaced");
    EXPECT_EQ(readFile(path), "short\n");
    EXPECT_EQ(modeOf(path), mode);
    EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.rev"});
    // The old file was replaced, not rewritten: a reader that had it open still sees it whole.
    const std::string seen{std::istreambuf_iterator<char>(reader), {}};
    EXPECT_EQ(seen, oldContent);
  }
}

TEST_F(ReplaceFile, ReplacesTheFileThatASymbolicLinkPointsTo) {
  fs::create_directory(scratch.path() / "real");
  fs::create_directory(scratch.path() / "links");
  const std::string real = scratch / "real/version.rev";
  const std::string link = scratch / "links/version.rev";
  const std::string linkToLink = scratch / "links/again.rev";
  writeFile(real, oldContent);
  setMode(real, 0640);
  fs::create_symlink("../real/version.rev", link);
  fs::create_symlink("version.rev", linkToLink);

  for (const std::string& path : {link, linkToLink}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(outcomeName(replace(path, newContent + path)), "replaced");
    EXPECT_EQ(readFile(real), newContent + path);
    EXPECT_EQ(modeOf(real), 0640U);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../real/version.rev");
    EXPECT_TRUE(fs::is_symlink(linkToLink));
    EXPECT_EQ(filesIn(scratch.path() / "real"), std::set<std::string>{"version.rev"});
    EXPECT_EQ(filesIn(scratch.path() / "links"), (std::set<std::string>{"again.rev", "version.rev"}));
  }
}

TEST_F(ReplaceFile, ALinkToAFileNotYetThereStaysALink) {
  // Writing through the link, as opening it would, creates the file it points to.
  fs::create_directory(scratch.path() / "out");
  const std::string link = scratch / "version.h";
  fs::create_symlink("out/version.h", link);

  EXPECT_EQ(outcomeName(replace(link)), "replaced");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(scratch / "out/version.h"), newContent);
}

TEST_F(ReplaceFile, WritesAPipeInPlace) {
  const std::string path = scratch / "pipe";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // A reader, so that opening the pipe for writing does not wait.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  EXPECT_EQ(outcomeName(replace(path)), "replaced");
  std::string received(newContent.size() + 16, '\0');
  const ssize_t got = ::read(reader, received.data(), received.size());
  received.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(received, newContent);

  // A failure before commit leaves the pipe without any of the content.
  system.faults.writeFails = true;
  EXPECT_EQ(outcomeName(replace(path)), "notWritten");
  system.faults.writeFails = false;
  system.faults.openNewFails = true;
  EXPECT_EQ(outcomeName(replace(path)), "notOpened");
  EXPECT_LE(::read(reader, received.data(), received.size()), 0) << "something reached the pipe";
  ::close(reader);

  EXPECT_TRUE(fs::is_fifo(path));
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"pipe"});
}

// Content for a device waits in a spool file, not in memory, however much of it there is.
TEST_F(ReplaceFile, ContentForADeviceIsNotGatheredInMemory) {
  FileReplacement replacement(system, "/dev/null");
  ASSERT_TRUE(replacement.opened());
  system.memory.allocationsLeft = 0;
  const std::string piece(1 << 20, 'x');
  for (int i = 0; i < 16; ++i) replacement.write(piece);
  EXPECT_EQ(outcomeName(replacement.commit()), "replaced");
}

// A link that named a device when the replacement began and a regular file at its commit: the
// file is not written in place, where a failure could leave it half written.
TEST_F(ReplaceFile, APathThatTurnedIntoARegularFileIsNotWrittenInPlace) {
  const std::string link = scratch / "version.h";
  const std::string victim = scratch / "victim";
  writeFile(victim, oldContent);
  fs::create_symlink("/dev/null", link);
  FileReplacement replacement(system, link);
  ASSERT_TRUE(replacement.opened());
  replacement.write(newContent);
  fs::remove(link);
  fs::create_symlink(victim, link);
  EXPECT_EQ(outcomeName(replacement.commit()), "notOpened");
  EXPECT_EQ(readFile(victim), oldContent);
}

// As /dev/stdout is when the output goes to a pipe: a link that only the system can follow.
TEST_F(ReplaceFile, WritesAPipeNamedThroughProcInPlace) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const std::string path = "/proc/self/fd/" + std::to_string(pipeFds[1]);

  EXPECT_EQ(outcomeName(replace(path)), "replaced");
  ::close(pipeFds[1]);
  std::string received(newContent.size() + 16, '\0');
  const ssize_t got = ::read(pipeFds[0], received.data(), received.size());
  received.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  ::close(pipeFds[0]);
  EXPECT_EQ(received, newContent);
}

// Runs `check` as a user without privileges: in a child that drops to the user nobody when the
// tests run as root, since root may write every file. True when the check held.
bool holdsUnprivileged(const std::function<bool()>& check) {
  if (!quillet::testing::runningAsRoot()) return check();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const gid_t group = quillet::testing::unprivilegedUserId();
    const uid_t user = quillet::testing::unprivilegedUserId();
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(ReplaceFile, AFileTheUserMayNotWriteIsNotReplacedThoughItsDirectoryAllows) {
  // The directory is open to everyone, so the rename alone would succeed.
  setMode(scratch.path().string(), 0777);
  const std::string ownReadOnly = scratch / "own.rev";
  const std::string othersFile = scratch / "others.rev";
  writeFile(ownReadOnly, oldContent);
  writeFile(othersFile, oldContent);
  setMode(ownReadOnly, 0444);
  setMode(othersFile, 0644);
  const uid_t user = quillet::testing::unprivilegedUserId();
  ASSERT_EQ(::chown(ownReadOnly.c_str(), user, static_cast<gid_t>(-1)), 0);
  if (quillet::testing::runningAsRoot()) {
    ASSERT_EQ(::chown(othersFile.c_str(), 0, 0), 0);
  }

  std::vector<std::string> paths = {ownReadOnly};
  if (quillet::testing::runningAsRoot()) paths.push_back(othersFile);  // else the user owns both
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(holdsUnprivileged([&] { return replaceFile(system, path, newContent) == ReplaceOutcome::notOpened; }));
    EXPECT_EQ(readFile(path), oldContent);
  }
  EXPECT_EQ(filesIn(scratch.path()), (std::set<std::string>{"others.rev", "own.rev"}));
}

}  // namespace
}  // namespace quillet::platform

namespace quillet::platform {
namespace {

struct stat statusOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat " + path);
  return status;
}

TEST_F(ReplaceFile, ALinkLoopIsAnErrorAndStaysALoop) {
  const std::string a = scratch / "a";
  const std::string b = scratch / "b";
  fs::create_symlink("b", a);
  fs::create_symlink("a", b);
  fs::create_symlink("self", scratch / "self");
  for (const std::string& path : {a, scratch / "self"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(outcomeName(replace(path)), "notOpened");
  }
  EXPECT_TRUE(fs::is_symlink(a));
  EXPECT_TRUE(fs::is_symlink(b));
  EXPECT_EQ(filesIn(scratch.path()), (std::set<std::string>{"a", "b", "self"}));
}

// Link texts longer than any first guess at their size, and file names as long as a name may be.
TEST_F(ReplaceFile, LongLinkTextsAndLongNamesAreNeverCut) {
  const std::string longName(255, 'n');
  const std::string real = scratch / longName;
  writeFile(real, oldContent);
  std::string text;
  while (text.size() < 3000) text += "./";
  fs::create_symlink(text + longName, scratch / "link");

  EXPECT_EQ(outcomeName(replace(scratch / "link")), "replaced");
  EXPECT_EQ(readFile(real), newContent);
  EXPECT_TRUE(fs::is_symlink(scratch / "link"));
  EXPECT_EQ(outcomeName(replace(real, "again")), "replaced");
  EXPECT_EQ(readFile(real), "again");
  EXPECT_EQ(filesIn(scratch.path()), (std::set<std::string>{longName, "link"}));
}

// Where unnamed files are missing, a named one is made; it never outlives the replacement, and a
// signal that ends the program removes it too.
TEST(ReplaceFileWithNamedTemporaries, LeavesNoFileBehindAndSignalsRemoveIt) {
  ScratchDirectory scratch;
  TestSystem system(namedTemporaries());
  const std::string path = scratch / "version.h";
  writeFile(path, oldContent);
  {
    FileReplacement abandoned(system, path);
    abandoned.write("half");
    EXPECT_EQ(filesIn(scratch.path()).size(), 2U) << "no named temporary file was made";
  }
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.h"});
  EXPECT_EQ(outcomeName(replaceFile(system, path, newContent)), "replaced");
  EXPECT_EQ(readFile(path), newContent);
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.h"});

  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PosixSystem real(namedTemporaries());
      FileReplacement pending(real, path);
      pending.write("half");
      ::raise(signal);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the signal's own end was not kept";
    EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.h"});
    EXPECT_EQ(readFile(path), newContent);
  }
}

// SIGKILL cannot be caught: what a killed run's named temporary leaves has a name fixed for its
// file, so that the next replacement finds and removes it, and kills never pile up files; but a
// live run's file, which it holds locked, is left alone.
TEST(ReplaceFileWithNamedTemporaries, KilledRunsLeaveAtMostOneFileAndALiveRunsIsKept) {
  ScratchDirectory scratch;
  const std::string path = scratch / "version.h";
  writeFile(path, oldContent);
  for (int kill = 0; kill < 5; ++kill) {
    quillet::testing::ForkedCall killed([&] {
      PosixSystem real(namedTemporaries());
      FileReplacement pending(real, path);
      pending.write("half");
      ::raise(SIGKILL);
      return 0;
    });
    EXPECT_EQ(killed.wait(), -1);
  }
  EXPECT_EQ(filesIn(scratch.path()).size(), 2U) << "kills piled up temporary files";
  TestSystem system(namedTemporaries());
  EXPECT_EQ(outcomeName(replaceFile(system, path, newContent)), "replaced");
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.h"});

  quillet::testing::ProcessSignal holding;
  quillet::testing::ProcessSignal done;
  quillet::testing::ForkedCall live([&] {
    PosixSystem real(namedTemporaries());
    FileReplacement pending(real, path);
    pending.write("live");
    holding.raise();
    return done.wait() ? 0 : 1;
  });
  ASSERT_TRUE(holding.wait());
  const std::set<std::string> withLive = filesIn(scratch.path());
  EXPECT_EQ(outcomeName(replaceFile(system, path, oldContent)), "replaced");
  EXPECT_EQ(filesIn(scratch.path()), withLive) << "a live run's temporary file was taken away";
  done.raise();
  EXPECT_EQ(live.wait(), 0);
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.h"});
}

// In a child: replaces the file at `path` with `content` by the real system, its temporary files
// named as `naming` says, told `hook`. 0 when that reported replaced with the content in place.
int replacedInChild(const std::string& path, const std::string& content, Naming naming, TemporaryHook hook) {
  ReplacementOptions options;
  options.naming = naming;
  options.atTemporary = std::move(hook);
  PosixSystem real(std::move(options));
  return replaceFile(real, path, content) == ReplaceOutcome::replaced && readFile(path) == content ? 0 : 1;
}

// A hook that holds its run at the first `moment` until `go`, once it has told `reached`.
TemporaryHook holdAt(TemporaryMoment moment, quillet::testing::ProcessSignal& reached,
                     quillet::testing::ProcessSignal& go) {
  return [moment, &reached, &go, held = false](TemporaryMoment now) mutable {
    if (now != moment || std::exchange(held, true)) return;
    reached.raise();
    go.wait();
  };
}

// Two runs replacing one file meet at its fixed name in the moment between a named file's making
// and its lock, each held there in turn: each run's own content is in place when it reports a
// replacement, and neither renames the other's unwritten file.
TEST(ReplaceFileWithNamedTemporaries, RunsThatMeetAtTheNameBeforeItsLockEachPutTheirOwnContentInPlace) {
  ScratchDirectory scratch;
  const std::string path = scratch / "t.h";
  writeFile(path, "old complete header\n");
  quillet::testing::ProcessSignal firstMade, firstGo, secondMade, secondGo;
  quillet::testing::ForkedCall first([&] {
    return replacedInChild(path, "first\n", Naming::named, holdAt(TemporaryMoment::madeUnlocked, firstMade, firstGo));
  });
  ASSERT_TRUE(firstMade.wait());
  quillet::testing::ForkedCall second([&] {
    return replacedInChild(path, "second\n", Naming::named,
                           holdAt(TemporaryMoment::madeUnlocked, secondMade, secondGo));
  });
  ASSERT_TRUE(secondMade.wait());
  EXPECT_EQ(readFile(path), "old complete header\n");
  firstGo.raise();
  EXPECT_EQ(first.wait(), 0) << "the first run did not find its own content in place";
  EXPECT_EQ(readFile(path), "first\n");
  secondGo.raise();
  EXPECT_EQ(second.wait(), 0) << "the second run did not find its own content in place";
  EXPECT_EQ(readFile(path), "second\n");
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"t.h"});
}

// A run signalled right after it found the name of its new file taken by a live run's (at the
// link of an unnamed file, or at the making of a named one) leaves that run's file alone, and the
// live run puts it in place.
TEST(ReplaceFileWithNamedTemporaries, ARunSignalledAtAnotherRunsNameLeavesThatFileAlone) {
  for (const Naming naming : {Naming::unnamedWherePossible, Naming::named}) {
    SCOPED_TRACE(naming == Naming::named ? "named" : "unnamed where possible");
    ScratchDirectory scratch;
    const std::string path = scratch / "t.h";
    writeFile(path, "old\n");
    quillet::testing::ProcessSignal renaming, go;
    quillet::testing::ForkedCall live(
        [&] { return replacedInChild(path, "live\n", naming, holdAt(TemporaryMoment::renaming, renaming, go)); });
    ASSERT_TRUE(renaming.wait());
    const std::set<std::string> withLive = filesIn(scratch.path());
    ASSERT_EQ(withLive.size(), 2U) << "the live run's file has no name";
    quillet::testing::ForkedCall signalled([&] {
      return replacedInChild(path, "signalled\n", naming, [](TemporaryMoment moment) {
        if (moment == TemporaryMoment::nameTaken) ::raise(SIGTERM);
      });
    });
    EXPECT_EQ(signalled.wait(), -1) << "the run was not ended by its signal";
    EXPECT_EQ(filesIn(scratch.path()), withLive) << "the live run's file was taken away";
    go.raise();
    EXPECT_EQ(live.wait(), 0) << "the live run did not put its content in place";
    EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"t.h"});
  }
}

// While the new content is written, the directory shows nothing new.
TEST_F(ReplaceFile, AnUnnamedTemporaryFileIsInvisibleUntilCommit) {
  if (!QUILLET_LINUX_EXTRAS) GTEST_SKIP() << "built without the Linux extras: no unnamed temporary files";
  const std::string path = scratch / "version.h";
  FileReplacement replacement(system, path);
  replacement.write(newContent);
  EXPECT_TRUE(filesIn(scratch.path()).empty());
  EXPECT_EQ(outcomeName(replacement.commit()), "replaced");
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.h"});
}

// A file that its owner made read-only for all is frozen, even for root.
TEST_F(ReplaceFile, AFileWithNoWriteBitIsNotReplacedByAnyone) {
  const std::string path = scratch / "version.h";
  writeFile(path, oldContent);
  setMode(path, 0444);
  EXPECT_EQ(outcomeName(replace(path)), "notOpened");
  EXPECT_EQ(readFile(path), oldContent);
  EXPECT_TRUE(holdsUnprivileged([&] { return replaceFile(system, path, newContent) == ReplaceOutcome::notOpened; }));
}

class ReplaceFileAsRoot : public ReplaceFile {
 protected:
  void SetUp() override {
    if (!quillet::testing::runningAsRoot()) GTEST_SKIP() << "needs root, to give files to another user";
    setMode(scratch.path().string(), 0777);
  }
  const uid_t user = quillet::testing::unprivilegedUserId();
  const gid_t group = static_cast<gid_t>(quillet::testing::unprivilegedUserId());
};

// A root run on a user's file: the file stays the user's, setuid bit and all.
TEST_F(ReplaceFileAsRoot, OwnerGroupAndModeAreKept) {
  const std::string path = scratch / "tool";
  for (const unsigned mode : {0640U, 04755U, 02755U}) {
    SCOPED_TRACE(::testing::Message() << "mode 0" << std::oct << mode);
    writeFile(path, oldContent);
    ASSERT_EQ(::chown(path.c_str(), user, group), 0);
    setMode(path, mode);
    EXPECT_EQ(outcomeName(replace(path)), "replaced");
    const struct stat after = statusOf(path);
    EXPECT_EQ(after.st_uid, user);
    EXPECT_EQ(after.st_gid, group);
    EXPECT_EQ(after.st_mode & 07777, mode);
  }
}

// A user who may write another's setuid file may replace it, but the new file is the user's own:
// it must not keep the setuid and setgid bits that were meant for the other owner.
TEST_F(ReplaceFileAsRoot, SetuidAndSetgidGoWhenTheOwnerCannotBeKept) {
  const std::string path = scratch / "tool";
  writeFile(path, oldContent);
  ASSERT_EQ(::chown(path.c_str(), 0, group), 0);
  setMode(path, 06775);  // the user's group may write it
  EXPECT_TRUE(holdsUnprivileged([&] { return replaceFile(system, path, newContent) == ReplaceOutcome::replaced; }));
  const struct stat after = statusOf(path);
  EXPECT_EQ(readFile(path), newContent);
  EXPECT_EQ(after.st_uid, user);
  EXPECT_EQ(after.st_mode & 07777, 0775U);
}

#if defined(__linux__)
// Sets or clears the immutable flag (chattr +i); false when the file system has none.
bool setImmutable(const std::string& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return set;
}

// The kernel refuses to let anyone write an immutable file, and so the replacement refuses too.
TEST_F(ReplaceFileAsRoot, AnImmutableFileIsNotReplaced) {
  const std::string path = scratch / "version.h";
  writeFile(path, oldContent);
  if (!setImmutable(path, true)) GTEST_SKIP() << "the file system under " << scratch.path() << " has no immutable flag";
  const ReplaceOutcome outcome = replace(path);
  setImmutable(path, false);
  EXPECT_EQ(outcomeName(outcome), "notOpened");
  EXPECT_EQ(readFile(path), oldContent);
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.h"});
}

std::optional<std::string> attribute(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t length = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (length < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(length));
  return value;
}

TEST_F(ReplaceFile, AccessListAndExtendedAttributesAreKept) {
  if (!QUILLET_LINUX_EXTRAS) GTEST_SKIP() << "built without the Linux extras: extended attributes are not copied";
  const std::string path = scratch / "version.rev";
  writeFile(path, oldContent);
  if (::setxattr(path.c_str(), "user.origin", "build-7", 7, 0) != 0) {
    GTEST_SKIP() << "the file system under " << scratch.path() << " has no user. attributes";
  }
  const std::string command =
      "setfacl -m u:" + std::to_string(quillet::testing::unprivilegedUserId()) + ":rw '" + path + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "setfacl (package acl) is missing or ACLs are not supported";
  const auto acl = attribute(path, "system.posix_acl_access");
  ASSERT_TRUE(acl);
  const unsigned mode = modeOf(path);

  EXPECT_EQ(outcomeName(replace(path)), "replaced");
  EXPECT_EQ(readFile(path), newContent);
  EXPECT_EQ(attribute(path, "user.origin"), "build-7");
  EXPECT_EQ(attribute(path, "system.posix_acl_access"), acl);
  EXPECT_EQ(modeOf(path), mode);
}
#endif

// Sets a sysctl for the test's time and restores it.
class SysctlSetting {
 public:
  SysctlSetting(std::string file, const std::string& value) : file_(std::move(file)) {
    old_ = readFile(file_);
    std::ofstream out(file_);
    out << value;
    out.close();
    set_ = old_ && out && readFile(file_).value_or("").starts_with(value);
  }
  ~SysctlSetting() {
    if (old_) std::ofstream(file_) << *old_;
  }
  bool set() const { return set_; }

 private:
  std::string file_;
  std::optional<std::string> old_;
  bool set_ = false;
};

// Another user's link in a shared sticky directory must not lead a root run to any file: the
// kernel refuses to follow it, and so does the replacement, whether the file is there or not.
TEST_F(ReplaceFileAsRoot, AnotherUsersLinkInAStickyDirectoryIsNotFollowed) {
  const SysctlSetting protectedLinks("/proc/sys/fs/protected_symlinks", "1");
  if (!protectedLinks.set()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  fs::create_directory(scratch.path() / "shared");
  setMode(scratch / "shared", 01777);
  const std::string victim = scratch / "secret";
  writeFile(victim, oldContent);
  setMode(victim, 0600);
  for (const std::string& to : {victim, scratch / "not-yet"}) {
    SCOPED_TRACE(to);
    const std::string link = scratch / "shared/version.h";
    fs::remove(link);
    ASSERT_TRUE(holdsUnprivileged([&] { return ::symlink(to.c_str(), link.c_str()) == 0; }));
    EXPECT_EQ(outcomeName(replace(link)), "notOpened");
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_EQ(readFile(victim), oldContent);
  EXPECT_EQ(modeOf(victim), 0600U);
  EXPECT_FALSE(fs::exists(scratch / "not-yet"));
}

}  // namespace
}  // namespace quillet::platform
