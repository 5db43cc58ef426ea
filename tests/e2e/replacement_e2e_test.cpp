// How the built program replaces and locks its files, judged from outside: many runs at once,
// runs killed at random moments, runs as root on a user's files, and files of odd kinds.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/test_system.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

std::string revisionFor(int build) {
  return "VERSION=1\nREVISION=4\nBUILD=" + std::to_string(build) + "\nPROTO=v.proto\nTARGET=v.h\n";
}

const std::string kPrototype = "#define APP_BUILD ${BUILD}\n";
std::string headerFor(int build) { return "#define APP_BUILD " + std::to_string(build) + "\n"; }
const std::set<std::string> kFiles{"v.rev", "v.proto", "v.h"};

// The number that follows `prefix` in `text`; -1 when there is none.
int numberAfter(const std::string& text, const std::string& prefix) {
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return -1;
  std::size_t end = at + prefix.size();
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end == at + prefix.size() ? -1 : std::stoi(text.substr(at + prefix.size(), end - at - prefix.size()));
}

class Replacement : public ::testing::Test {
 protected:
  ProcessResult quillet(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
    options.workingDirectory = dir.path().string();
    return runProgram(QUILLET_BINARY, arguments, options);
  }
  void writeFiles(int build, const std::string& prototype = kPrototype) {
    writeFile(dir / "v.rev", revisionFor(build));
    writeFile(dir / "v.proto", prototype);
  }

  ScratchDirectory dir;
};

// Keeps every processor busy while it lives, so that runs are preempted at any moment.
class CpuLoad {
 public:
  CpuLoad() {
    for (unsigned i = 0; i < std::max(2U, std::thread::hardware_concurrency()); ++i) {
      threads_.emplace_back([this] {
        while (!stop_) spin_ = spin_ + 1;
      });
    }
  }
  ~CpuLoad() { stop_ = true; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<unsigned long> spin_ = 0;
  std::vector<std::jthread> threads_;
};

// Runs at once on one revision file take their turns, each from before its reading to the end of
// its target: no increment is lost and the last target matches the revision file.
TEST_F(Replacement, ManyRunsAtOnceLoseNoIncrementAndEndWithAMatchingTarget) {
  constexpr int kRuns = 200;
  constexpr int kRounds = 3;
  writeFiles(0);
  ProcessOptions options;
  options.workingDirectory = dir.path().string();
  int build = 0;
  for (int round = 0; round < kRounds + 1; ++round) {
    const bool loaded = round == kRounds;
    SCOPED_TRACE(loaded ? "with the processors busy" : "round " + std::to_string(round + 1));
    std::vector<ProcessResult> results;
    {
      std::optional<CpuLoad> load;
      if (loaded) load.emplace();
      results = runProgramsTogether(kRuns, QUILLET_BINARY, {"v.rev", "INCBUILD"}, options);
    }
    std::multiset<int> oldBuilds;
    for (const ProcessResult& result : results) {
      EXPECT_EQ(result.exitCode, 0) << result.output;
      oldBuilds.insert(numberAfter(result.output, " Old=1.4."));
    }
    std::multiset<int> expectedOld;
    for (int i = 0; i < kRuns; ++i) expectedOld.insert(build + i);
    EXPECT_EQ(oldBuilds, expectedOld) << "each run saw a count of its own";
    build += kRuns;
    EXPECT_EQ(readFile(dir / "v.rev"), revisionFor(build));
    EXPECT_EQ(readFile(dir / "v.h"), headerFor(build));
    EXPECT_EQ(filesIn(dir.path()), kFiles);
  }
}

// Runs killed at random moments: both files are always whole, old or new; a reported increment
// is in the file; the target is never ahead of it. No temporary file is left, but for the one
// that SIGKILL can strike between a new file's link and its rename (a few microseconds): at
// most one such file for each of the two files, which the next run removes.
TEST_F(Replacement, RunsKilledAtAnyMomentLeaveWholeFilesAndNoLitter) {
  constexpr int kTrials = 300;
  std::string filler;
  while (filler.size() < 2'000'000) filler += "/* padding, so that a run takes a while to write */\n";
  const std::string prototype = "#define APP_BUILD ${BUILD}\n" + filler;
  const auto header = [&](int build) { return headerFor(build) + filler; };
  writeFiles(0, prototype);
  ASSERT_EQ(quillet({"v.rev"}).exitCode, 0);  // the first target, to be replaced from now on

  // Killed somewhere between its start and a little after a typical run would have ended.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(quillet({"v.rev"}).exitCode, 0);
  const auto typical = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 random(20241220);
  std::uniform_int_distribution<long> delay(0, typical.count() * 3 / 2);

  ProcessOptions options;
  options.workingDirectory = dir.path().string();
  int build = 0;
  int targetBuild = 0;
  int finished = 0;
  int caughtBetweenLinkAndRename = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    StartedProcess process = startProgram(QUILLET_BINARY, {"v.rev", "INCBUILD"}, options);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(process.processId, SIGKILL);
    const ProcessResult result = finishProgram(process);
    finished += result.exitCode == 0;

    const std::string revision = readFile(dir / "v.rev").value_or("<none>");
    if (revision == revisionFor(build + 1)) {
      ++build;
    } else {
      ASSERT_EQ(revision, revisionFor(build)) << "the revision file is neither old nor new";
    }
    if (result.output.find(" Old=") != std::string::npos) {
      ASSERT_EQ(numberAfter(result.output, " Version=1.4.\x1b[0;1m"), build) << "a reported increment was lost";
    }
    const std::string target = readFile(dir / "v.h").value_or("<none>");
    if (target == header(build)) {
      targetBuild = build;
    } else {
      ASSERT_TRUE(target == header(targetBuild)) << "the target is neither old nor new";
    }
    std::set<std::string> left = filesIn(dir.path());
    for (const std::string& name : kFiles) ASSERT_EQ(left.erase(name), 1U) << name;
    ASSERT_LE(left.size(), 2U) << "temporary files pile up";
    for (const std::string& name : left) ASSERT_TRUE(name.starts_with(".quillet-")) << name;
    caughtBetweenLinkAndRename += !left.empty();
  }
  RecordProperty("finished", finished);
  RecordProperty("increments", build);
  RecordProperty("caughtBetweenLinkAndRename", caughtBetweenLinkAndRename);
  // A run that goes through removes what the killed ones left.
  ASSERT_EQ(quillet({"v.rev", "INCBUILD"}).exitCode, 0);
  EXPECT_EQ(filesIn(dir.path()), kFiles);
}

// The text between the first `open` and the `close` after it in `line`; empty when there is none.
std::string between(const std::string& line, const std::string& open, const std::string& close) {
  const std::size_t begin = line.find(open);
  if (begin == std::string::npos) return "";
  const std::size_t end = line.find(close, begin + open.size());
  return end == std::string::npos ? "" : line.substr(begin + open.size(), end - begin - open.size());
}

// A power cut cannot be tried here, but what makes an increment survive one can be watched: each
// rename is followed by a flush of the directory that it was made in.
TEST_F(Replacement, EveryRenameIsFollowedByAFlushOfItsDirectory) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is missing (apt-get install strace)";
  writeFiles(77);
  ScratchDirectory traceDir;
  const std::string trace = traceDir / "trace";
  ProcessOptions options;
  options.workingDirectory = dir.path().string();
  const ProcessResult result = runProgram(
      strace,
      // The leak checker of a sanitizer build cannot work under a tracer.
      {"-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=renameat,renameat2,fsync,close", QUILLET_BINARY,
       "v.rev", "INCBUILD"},
      options);
  ASSERT_EQ(result.exitCode, 0) << result.output;

  std::vector<std::string> lines;
  std::istringstream text(readFile(trace).value_or(""));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  std::vector<std::string> renamedIn;  // the directory descriptor of each rename
  std::vector<bool> flushed;
  std::string watched;  // the directory of the last rename, while it is open and not yet flushed
  for (const std::string& line : lines) {
    if (line.starts_with("renameat")) {
      watched = between(line, "(", ",");
      renamedIn.push_back(watched);
      flushed.push_back(false);
    } else if (!watched.empty() && line.starts_with("fsync(" + watched + ")") && line.ends_with("= 0")) {
      flushed.back() = true;
      watched.clear();
    } else if (!watched.empty() && line.starts_with("close(" + watched + ")")) {
      watched.clear();
    }
  }
  EXPECT_EQ(renamedIn.size(), 2U) << "the revision file and the target";
  EXPECT_EQ(flushed, std::vector<bool>(renamedIn.size(), true)) << readFile(trace).value_or("");
}

// A root run (sudo make install) on a user's files leaves them the user's, so that the user's
// next build still runs.
TEST_F(Replacement, ARootRunLeavesTheUsersFilesTheUsers) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run as root on another user's files";
  writeFiles(77);
  writeFile(dir / "v.h", "old\n");
  fs::permissions(dir.path(), fs::perms(0755), fs::perm_options::replace);
  const unsigned user = unprivilegedUserId();
  for (const char* name : {"", "v.rev", "v.proto", "v.h"}) ASSERT_EQ(::chown((dir / name).c_str(), user, user), 0);

  ASSERT_EQ(quillet({"v.rev", "INCBUILD"}).exitCode, 0);
  for (const char* name : {"v.rev", "v.h"}) {
    struct stat status {};
    ASSERT_EQ(::stat((dir / name).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, user) << name;
    EXPECT_EQ(status.st_gid, user) << name;
  }
  ProcessOptions asUser;
  asUser.unprivileged = true;
  const ProcessResult next = quillet({"v.rev", "INCBUILD"}, asUser);
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_EQ(readFile(dir / "v.rev"), revisionFor(79));
  EXPECT_EQ(readFile(dir / "v.h"), headerFor(79));
}

// A run that changes nothing in the target leaves it as it was, so that nothing is rebuilt.
TEST_F(Replacement, AnUnchangedTargetKeepsItsFileAndItsTime) {
  writeFiles(77);
  ASSERT_EQ(quillet({"v.rev"}).exitCode, 0);
  const struct timespec past[2] = {{.tv_sec = 1'000'000'000, .tv_nsec = 0}, {.tv_sec = 1'000'000'000, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "v.h").c_str(), past, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "v.h").c_str(), &before), 0);

  const ProcessResult again = quillet({"v.rev", "VERBOSE"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.output.find(std::to_string(headerFor(77).size()) + " bytes written\n"), std::string::npos)
      << again.output;
  struct stat after {};
  ASSERT_EQ(::stat((dir / "v.h").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  ASSERT_EQ(quillet({"v.rev", "INCBUILD"}).exitCode, 0);
  EXPECT_EQ(readFile(dir / "v.h"), headerFor(78));
}

// Files and paths that cannot be what the run needs end it with their open message at once.
TEST_F(Replacement, OddFilesAndPathsGiveTheirOpenMessage) {
  struct Case {
    const char* title;
    std::vector<std::string> arguments;
    std::string message;
  };
  writeFiles(77);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  writeFile(dir / "nul.rev", "BUILD=1\nPROTO=v.proto" + std::string(1, '\0') + "junk\nTARGET=out.h\n");
  const Case cases[] = {
      {"a pipe as revision file", {"fifo", "INCBUILD"}, "Error: Could not open revision file \"fifo\"!\n"},
      {"a pipe as prototype", {"v.rev", "PROTO=fifo", "TARGET=v.h"}, "Error: Could not open prototype file \"fifo\"!\n"},
      {"a link loop as target", {"v.rev", "PROTO=v.proto", "TARGET=loop1"}, "Error: Could not open target file \"loop1\" for writing!\n"},
      {"a path with a NUL byte", {"nul.rev"}, "Error: Could not open prototype file \"v.proto"},
  };
  // The revision file's lines win over the command line: give these runs a file without paths.
  writeFile(dir / "v.rev", "VERSION=1\nREVISION=4\nBUILD=77\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const ProcessResult result = quillet(c.arguments);
    EXPECT_EQ(result.exitCode, 10);
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "loop1"));
  EXPECT_TRUE(fs::is_symlink(dir / "loop2"));
  EXPECT_FALSE(fs::exists(dir / "out.h"));
}

// A target whose name is as long as a name may be is replaced like any other.
TEST_F(Replacement, ATargetWithTheLongestNameIsReplaced) {
  writeFile(dir / "v.rev", "VERSION=1\nREVISION=4\nBUILD=77\n");
  writeFile(dir / "v.proto", kPrototype);
  const std::string name(255, 't');
  writeFile(dir / name, "old\n");
  const ProcessResult result = quillet({"v.rev", "INCBUILD", "PROTO=v.proto", "TARGET=" + name});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(readFile(dir / name), headerFor(78));
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"v.rev", "v.proto", name}));
}

}  // namespace
}  // namespace quillet::testing
