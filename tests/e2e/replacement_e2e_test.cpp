// How the built program replaces and locks its files, judged from outside: many runs at once,
// runs killed at random moments, runs as root on a user's files, and files of odd kinds. On
// Windows, a test or a case that needs what Windows lacks or Wine cannot do skips, saying why.

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
// The Linux kernel's attributes, which a test below gives a file.
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/windows/handle.h"
#endif
#include "support/files.h"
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
  ~CpuLoad() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<unsigned long> spin_ = 0;
  // Not std::jthread, which some C++ libraries still hold back as experimental (LLVM's before 18).
  std::vector<std::thread> threads_;
};

#ifdef _WIN32
// The server ends of a named pipe, under a name of the test's own (Windows keeps pipes apart from
// the file system, under \\.\pipe\), one for each client that is to connect. They never wait:
// a test that reads one bounds itself.
class NamedPipe {
 public:
  NamedPipe(DWORD access, int clients)
      : path_("\\\\.\\pipe\\quillet-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
              std::to_string(std::random_device()())) {
    const std::wstring name(path_.begin(), path_.end());
    for (int client = 0; client < clients; ++client) {
      ends_.emplace_back(::CreateNamedPipeW(name.c_str(), access, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                            PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16, 0, nullptr));
    }
  }
  const std::string& path() const { return path_; }
  bool valid() const {
    return std::ranges::all_of(ends_, [](const platform::Handle& end) { return end.valid(); });
  }

  // What the clients wrote into the ends until each closed its own, within 20 s.
  std::string readAll() const {
    std::string content;
    char buffer[4096];
    std::vector<bool> open(ends_.size(), true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::ranges::find(open, true) != open.end() && std::chrono::steady_clock::now() < deadline) {
      for (std::size_t end = 0; end < ends_.size(); ++end) {
        DWORD got = 0;
        if (!open[end]) continue;
        if (::ReadFile(ends_[end].get(), buffer, sizeof buffer, &got, nullptr)) {
          content.append(buffer, got);
        } else if (::GetLastError() == ERROR_BROKEN_PIPE) {
          open[end] = false;
        }
      }
      ::Sleep(1);  // no client yet, or nothing written yet
    }
    return content;
  }

 private:
  std::string path_;
  std::vector<platform::Handle> ends_;
};
#endif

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
  const auto typical =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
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
    killProgram(process);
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

#ifndef _WIN32
// The text between the first `open` and the `close` after it in `line`; empty when there is none.
std::string between(const std::string& line, const std::string& open, const std::string& close) {
  const std::size_t begin = line.find(open);
  if (begin == std::string::npos) return "";
  const std::size_t end = line.find(close, begin + open.size());
  return end == std::string::npos ? "" : line.substr(begin + open.size(), end - begin - open.size());
}

const std::string kStrace = "/usr/bin/strace";

// The lines of a trace that strace wrote.
std::vector<std::string> traceLines(const std::string& trace) {
  // Under load the file has been seen to lack its last lines for a moment after strace ended:
  // read until it tells the run's end, for a while at most.
  std::string whole = readFile(trace).value_or("");
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (whole.find("+++ ") == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    whole = readFile(trace).value_or("");
  }
  std::vector<std::string> lines;
  std::istringstream text(whole);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The words that run `program` with `arguments` under strace with `straceOptions`, its children
// followed, the trace written to `trace`. The leak checker of a sanitizer build cannot work under
// a tracer.
std::vector<std::string> tracedRun(const std::string& trace, const std::vector<std::string>& straceOptions,
                                   const std::vector<std::string>& arguments,
                                   const std::string& program = QUILLET_BINARY) {
  std::vector<std::string> words{"-f", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0"};
  words.insert(words.end(), straceOptions.begin(), straceOptions.end());
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// The text of a traced call without strace's leading process id.
std::string callOf(const std::string& line) {
  if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) return line;
  const std::size_t call = line.find_first_not_of(' ', line.find(' '));
  return call == std::string::npos ? line : line.substr(call);
}
#endif

// A power cut cannot be tried here, but what makes an increment survive one can be watched: each
// new file is flushed before it is renamed over the old one, and each rename is followed by a
// flush of the directory that it was made in.
TEST_F(Replacement, EveryRenameFollowsItsFilesFlushAndPrecedesItsDirectorysFlush) {
#ifdef _WIN32
  GTEST_SKIP() << "strace watches Linux system calls, and Windows has no directory to flush";
#else
  if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is missing (apt-get install strace)";
  writeFiles(77);
  ScratchDirectory traceDir;
  const std::string trace = traceDir / "trace";
  ProcessOptions options;
  options.workingDirectory = dir.path().string();
  const ProcessResult result = runProgram(
      kStrace, tracedRun(trace, {"-e", "trace=renameat,renameat2,fsync,close,linkat,openat"}, {"v.rev", "INCBUILD"}),
      options);
  ASSERT_EQ(result.exitCode, 0) << result.output;

  std::set<std::string> flushedFiles;  // the descriptors flushed since the last rename
  std::string linked;                  // the descriptor of the new file that was given a name
  std::vector<std::string> renamedIn;  // the directory descriptor of each rename
  std::vector<bool> fileFlushed;
  std::vector<bool> flushed;
  std::string watched;  // the directory of the last rename, while it is open and not yet flushed
  for (const std::string& full : traceLines(trace)) {
    const std::string line = callOf(full);
    if (line.starts_with("linkat(")) {
      linked = between(line, "(", ",");
    } else if (line.starts_with("openat(") && line.find("\".quillet-") != std::string::npos &&
               line.find("O_CREAT") != std::string::npos) {
      linked = line.substr(line.rfind("= ") + 2);  // a new file named from the start
    } else if (line.starts_with("renameat")) {
      watched = between(line, "(", ",");
      renamedIn.push_back(watched);
      fileFlushed.push_back(!linked.empty() && flushedFiles.contains(linked));
      flushed.push_back(false);
      flushedFiles.clear();
      linked.clear();
    } else if (line.starts_with("fsync(") && line.ends_with("= 0")) {
      const std::string fd = between(line, "(", ")");
      if (!watched.empty() && fd == watched) {
        flushed.back() = true;
        watched.clear();
      } else {
        flushedFiles.insert(fd);
      }
    } else if (!watched.empty() && line.starts_with("close(" + watched + ")")) {
      watched.clear();
    }
  }
  EXPECT_EQ(renamedIn.size(), 2U) << "the revision file and the target";
  EXPECT_EQ(fileFlushed, std::vector<bool>(renamedIn.size(), true)) << readFile(trace).value_or("");
  EXPECT_EQ(flushed, std::vector<bool>(renamedIn.size(), true)) << readFile(trace).value_or("");
#endif
}

#ifndef _WIN32
const std::string kUnshare = "/usr/bin/unshare";

// The words for unshare that run the program with `arguments` in a private mount namespace of its
// own, after the shell commands `setup` (each must succeed) and before `after`, whose output follows
// the program's and whose end ends the run with the program's return code. Mounts made there end with
// it, and the machine's stay as they were.
std::vector<std::string> withPrivateMounts(const std::string& setup, const std::vector<std::string>& arguments,
                                           const std::string& after = "") {
  std::vector<std::string> words{"-m", "--propagation", "private"};
  if (!runningAsRoot()) words.insert(words.begin(), "-r");  // a user namespace of its own, where mounts are its own
  const std::string script = setup + "\n\"$0\" \"$@\" || code=$?\n" + after + "\nexit ${code:-0}";
  words.insert(words.end(), {"sh", "-ec", script, QUILLET_BINARY});
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// Why a private mount namespace cannot be made here; empty when it can.
std::string whyNoPrivateMounts() {
  if (!fs::exists(kUnshare)) return "unshare is missing (util-linux)";
  std::vector<std::string> words = withPrivateMounts("mount -t tmpfs tmpfs /mnt", {"--version"});
  if (runProgram(kUnshare, words).exitCode != 0) return "a private mount namespace cannot be made here";
  return "";
}
#endif

// Two files of one inode number on two file systems are two files. Each case makes a first file
// on each of two fresh tmpfs mounts, a and b, which get one inode number: a target or a prototype
// is not refused as the revision file again, and a target that holds placeholders is not taken for
// its own prototype (which may hold them) when the prototype is the other file.
TEST_F(Replacement, FilesOfOneInodeNumberOnTwoFileSystemsAreTwoFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no mount namespaces, and files of one number are told apart by their volume";
#else
  if (const std::string why = whyNoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* title;
    std::string firstOfA;
    std::string firstOfB;
    std::string make;  // the shell commands that make them, and any other file
    std::vector<std::string> arguments;
    int exitCode;
    std::string revisionAfter;
    std::string targetAfter;  // b/v.h
  };
  const std::string old = "VERSION=1\nREVISION=4\nBUILD=77\n";
  const std::string raised = "VERSION=1\nREVISION=4\nBUILD=78\n";
  const Case cases[] = {
      {"a target",
       "v.rev",
       "v.h",
       "cp v.rev a && echo old >b/v.h",
       {"a/v.rev", "INCBUILD", "PROTO=v.proto", "TARGET=b/v.h"},
       0,
       raised,
       headerFor(78)},
      {"a prototype",
       "v.rev",
       "v.proto",
       "cp v.rev a && cp v.proto b",
       {"a/v.rev", "INCBUILD", "PROTO=b/v.proto", "TARGET=b/v.h"},
       0,
       raised,
       headerFor(78)},
      {"a target that holds placeholders",
       "v.proto",
       "v.h",
       "cp v.proto a && cp v.proto b/v.h && cp v.rev b",
       {"b/v.rev", "INCBUILD", "PROTO=a/v.proto", "TARGET=b/v.h"},
       10,
       old,
       kPrototype},
  };
  writeFile(dir / "v.proto", kPrototype);
  writeFile(dir / "v.rev", old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string setup = "mkdir -p a b && mount -t tmpfs tmpfs a && mount -t tmpfs tmpfs b\n" + c.make +
                              "\n[ \"$(stat -c %i a/" + c.firstOfA + ")\" = \"$(stat -c %i b/" + c.firstOfB +
                              ")\" ] || exit 77";
    ProcessOptions options;
    options.workingDirectory = dir.path().string();
    const ProcessResult result =
        runProgram(kUnshare, withPrivateMounts(setup, c.arguments, "echo; cat " + c.arguments[0] + " b/v.h"), options);
    if (result.exitCode == 77) GTEST_SKIP() << "the two mounts gave their first files two inode numbers";
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_TRUE(result.output.ends_with("\n" + c.revisionAfter + c.targetAfter)) << result.output;
  }
#endif
}

// Content for a device waits in a spool that no one can find: a run whose target is /dev/null
// leaves nothing in /tmp, a fresh one of its own here, so that no other run's files are seen.
TEST_F(Replacement, ADeviceTargetsSpoolLeavesNothingBehind) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no mount namespaces to give the run a /tmp of its own";
#else
  if (const std::string why = whyNoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  if (fs::weakly_canonical(QUILLET_BINARY).string().starts_with("/tmp/"))
    GTEST_SKIP() << "the program lies under /tmp, which the run's fresh /tmp would hide";
  writeFile(dir / "v.rev", "VERSION=1\nREVISION=4\nBUILD=77\n");
  writeFile(dir / "v.proto", kPrototype);
  ProcessOptions options;
  options.workingDirectory = dir.path().string();  // still reached once /tmp is mounted over
  const ProcessResult result = runProgram(
      kUnshare,
      withPrivateMounts("mount -t tmpfs tmpfs /tmp", {"v.rev", "INCBUILD", "PROTO=v.proto", "TARGET=/dev/null"},
                        "echo '<left in /tmp:>'; ls -A /tmp"),
      options);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.output.ends_with("<left in /tmp:>\n")) << result.output;
  EXPECT_EQ(readFile(dir / "v.rev"), "VERSION=1\nREVISION=4\nBUILD=78\n");
#endif
}

// A root run (sudo make install) on a user's files leaves them the user's, so that the user's
// next build still runs.
TEST_F(Replacement, ARootRunLeavesTheUsersFilesTheUsers) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no root, and gives a new file its creator as owner";
#else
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
#endif
}

// A run that changes nothing in the target leaves it as it was, so that nothing is rebuilt.
TEST_F(Replacement, AnUnchangedTargetKeepsItsFileAndItsTime) {
  writeFiles(77);
  ASSERT_EQ(quillet({"v.rev"}).exitCode, 0);
  const auto past = fs::last_write_time(dir / "v.h") - std::chrono::hours(24 * 365);
  fs::last_write_time(dir / "v.h", past);
  const auto before = identityOf(dir / "v.h");

  const ProcessResult again = quillet({"v.rev", "VERBOSE"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.output.find(std::to_string(headerFor(77).size()) + " bytes written\n"), std::string::npos)
      << again.output;
  EXPECT_EQ(identityOf(dir / "v.h"), before);
  EXPECT_EQ(fs::last_write_time(dir / "v.h"), past);

  ASSERT_EQ(quillet({"v.rev", "INCBUILD"}).exitCode, 0);
  EXPECT_EQ(readFile(dir / "v.h"), headerFor(78));
}

// Files and paths that cannot be what the run needs end it with their open message at once.
TEST_F(Replacement, OddFilesAndPathsGiveTheirOpenMessage) {
  struct Case {
    const char* title;
    std::vector<std::string> arguments;
    std::string message;
    const char* notHere = nullptr;  // why the case cannot be tried on this system
  };
  writeFiles(77);
#ifdef _WIN32
  // One end for each case that opens the pipe.
  const NamedPipe pipe(PIPE_ACCESS_DUPLEX, 2);
  ASSERT_TRUE(pipe.valid());
  const std::string fifo = pipe.path();
  const std::string device = "AUX";
  const std::string nullDevice = "NUL";
  const bool loops = createSymlink("loop2", dir / "loop1") && createSymlink("loop1", dir / "loop2");
  const char* noLoops = loops ? nullptr : noSymbolicLinks;
  const char* noReaderless = "a Windows pipe is there only while its server is, which reads or not as it likes";
#else
  const std::string fifo = "fifo";
  ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0644), 0);
  const std::string device = "/dev/zero";
  const std::string nullDevice = "/dev/null";
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  const char* noLoops = nullptr;
  const char* noReaderless = nullptr;
#endif
  writeFile(dir / "nul-byte.rev", "BUILD=1\nPROTO=v.proto" + std::string(1, '\0') + "junk\nTARGET=out.h\n");
  const Case cases[] = {
      {"a pipe as revision file", {fifo, "INCBUILD"}, "Error: Could not open revision file \"" + fifo + "\"!\n"},
      {"a pipe as prototype",
       {"v.rev", "PROTO=" + fifo, "TARGET=v.h"},
       "Error: Could not open prototype file \"" + fifo + "\"!\n"},
      {"a link loop as target",
       {"v.rev", "PROTO=v.proto", "TARGET=loop1"},
       "Error: Could not open target file \"loop1\" for writing!\n",
       noLoops},
      {"a path with a NUL byte", {"nul-byte.rev"}, "Error: Could not open prototype file \"v.proto"},
      // A device could stream for ever, or wait for ever.
      {"a device as revision file", {device, "INCBUILD"}, "Error: Could not open revision file \"" + device + "\"!\n"},
      {"a device as prototype",
       {"v.rev", "PROTO=" + device, "TARGET=" + nullDevice},
       "Error: Could not open prototype file \"" + device + "\"!\n"},
      // Waiting for a reader would hold the revision file's lock, and every later run with it.
      {"a pipe without a reader as target",
       {"v.rev", "INCBUILD", "PROTO=v.proto", "TARGET=" + fifo},
       "Error: Could not open target file \"" + fifo + "\" for writing!\n",
       noReaderless},
  };
  // The revision file's lines win over the command line: give these runs a file without paths.
  writeFile(dir / "v.rev", "VERSION=1\nREVISION=4\nBUILD=77\n");
  ProcessOptions bounded;  // a run that took a device for a file would read it for ever
  bounded.limits = ChildLimits{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.notHere) {
      RecordProperty(std::string("not tried: ") + c.title, c.notHere);
      continue;
    }
    const ProcessResult result = quillet(c.arguments, bounded);
    EXPECT_EQ(result.exitCode, 10);
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  if (!noLoops) {
    EXPECT_TRUE(fs::is_symlink(dir / "loop1"));
    EXPECT_TRUE(fs::is_symlink(dir / "loop2"));
  }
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

// A pipe that has a reader gets the content.
TEST_F(Replacement, APipeWithAReaderGetsTheContent) {
  writeFile(dir / "v.rev", "VERSION=1\nREVISION=4\nBUILD=77\n");
  writeFile(dir / "v.proto", kPrototype);
#ifdef _WIN32
  // The run connects twice: to look at the pipe, and at its commit to write.
  const NamedPipe pipe(PIPE_ACCESS_INBOUND, 2);
  ASSERT_TRUE(pipe.valid());
  ProcessOptions options;
  options.workingDirectory = dir.path().string();
  StartedProcess run =
      startProgram(QUILLET_BINARY, {"v.rev", "INCBUILD", "PROTO=v.proto", "TARGET=" + pipe.path()}, options);
  const std::string content = pipe.readAll();
  const ProcessResult result = finishProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(content, headerFor(78));
#else
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const ProcessResult result = quillet({"v.rev", "INCBUILD", "PROTO=v.proto", "TARGET=fifo"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  char buffer[256] = {};
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), headerFor(78));
#endif
}

// A pipe whose reader starts to read only once the pipe is full gets content that far exceeds
// the pipe's buffer, whole: the run waits for the reader at each full buffer, as any writer does.
TEST_F(Replacement, APipeWhoseReaderStartsLateGetsTheWholeContent) {
#if defined(_WIN32)
  GTEST_SKIP() << "the test fills a FIFO of POSIX; Windows pipes are the pipe test's";
#elif !defined(F_GETPIPE_SZ)
  GTEST_SKIP() << "the system tells no pipe's capacity (F_GETPIPE_SZ), which the test fills";
#else
  std::string filler;
  while (filler.size() < (3U << 19)) filler += "/* more than a pipe holds, and more than 1 MiB */\n";
  writeFile(dir / "v.rev", "VERSION=1\nREVISION=4\nBUILD=77\n");
  writeFile(dir / "v.proto", kPrototype + filler);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  ProcessOptions options;
  options.workingDirectory = dir.path().string();
  StartedProcess run = startProgram(QUILLET_BINARY, {"v.rev", "INCBUILD", "PROTO=v.proto", "TARGET=fifo"}, options);
  const auto exited = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(run.processId), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == run.processId;
  };
  // Polled, since nothing tells when the pipe is full; the limit only ends a run that never fills it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int queued = 0;
  while ((::ioctl(reader, FIONREAD, &queued) != 0 || queued < capacity) && !exited() &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(queued, capacity) << "the pipe was never filled";
  std::string got;
  char buffer[65536];
  for (;;) {
    struct pollfd ready {
      .fd = reader, .events = POLLIN, .revents = 0
    };
    if (::poll(&ready, 1, 20'000) != 1) {
      ADD_FAILURE() << "no more content came for 20 s, after " << got.size() << " bytes";
      break;
    }
    const ssize_t piece = ::read(reader, buffer, sizeof buffer);
    if (piece <= 0) break;  // the end: the run closed the pipe
    got.append(buffer, static_cast<std::size_t>(piece));
  }
  ::close(reader);
  const ProcessResult result = finishProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(got.size(), headerFor(78).size() + filler.size());
  EXPECT_TRUE(got == headerFor(78) + filler);
#endif
}

// As far as the kernel follows links, and no further: 40 links in a row lead to the file, 41
// are a loop.
TEST_F(Replacement, FortyLinksAreFollowedAndFortyOneAreALoop) {
#ifdef _WIN32
  GTEST_SKIP() << "the limit of 40 links is the Linux kernel's, and Wine makes no symbolic links";
#else
  writeFile(dir / "v.rev", "VERSION=1\nREVISION=4\nBUILD=77\n");
  writeFile(dir / "v.proto", kPrototype);
  for (const int links : {40, 41}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    const std::string prefix = "chain" + std::to_string(links) + "-";
    for (int link = 0; link < links; ++link) {
      const std::string next =
          link + 1 == links ? "end" + std::to_string(links) + ".h" : prefix + std::to_string(link + 1);
      fs::create_symlink(next, dir / (prefix + std::to_string(link)));
    }
    const ProcessResult result = quillet({"v.rev", "INCBUILD", "PROTO=v.proto", "TARGET=" + prefix + "0"});
    if (links == 40) {
      EXPECT_EQ(result.exitCode, 0) << result.output;
      EXPECT_EQ(readFile(dir / "end40.h"), headerFor(78));
    } else {
      EXPECT_EQ(result.exitCode, 10);
      EXPECT_NE(result.output.find("Error: Could not open target file \"" + prefix + "0\" for writing!\n"),
                std::string::npos)
          << result.output;
      EXPECT_FALSE(fs::exists(dir / "end41.h"));
    }
    EXPECT_TRUE(fs::is_symlink(dir / (prefix + "0")));
  }
#endif
}

// Files directly under the root (/, or a drive's C:\\) have the root as directory and a name; both
// are replaced.
TEST_F(Replacement, FilesDirectlyUnderTheRootAreReplaced) {
  const fs::path root = dir.path().root_path();
#ifdef _WIN32
  const std::string tag = root.string() + "quillet-test-" + std::to_string(::GetCurrentProcessId());
  writeFile(tag + ".rev", "");
  if (!fs::exists(tag + ".rev")) GTEST_SKIP() << "the user may not write in " << root.string();
#else
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to write in /";
  const std::string tag = "/quillet-test-" + std::to_string(::getpid());
#endif
  const std::string revision = tag + ".rev";
  const std::string target = tag + ".h";
  writeFile(revision, "VERSION=1\nREVISION=4\nBUILD=77\n");
  writeFile(dir / "v.proto", kPrototype);
  const ProcessResult result = quillet({revision, "INCBUILD", "PROTO=v.proto", "TARGET=" + target});
  const auto revisionAfter = readFile(revision);
  const auto targetAfter = readFile(target);
  std::vector<std::string> litter;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(".quillet-")) litter.push_back(entry.path().string());
  }
  fs::remove(revision);
  fs::remove(target);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(revisionAfter, "VERSION=1\nREVISION=4\nBUILD=78\n");
  EXPECT_EQ(targetAfter, headerFor(78));
  EXPECT_TRUE(litter.empty()) << litter.front();
}

// In a directory that the user may write and search but not read, a run replaces its files and
// still flushes what it did: the directory cannot be flushed by itself (it is open only for
// lookups), so its file system is, after the rename.
TEST_F(Replacement, ADirectoryThatMayNotBeReadIsWrittenAndFlushed) {
#ifdef _WIN32
  GTEST_SKIP()
      << "Wine enforces no ACL, so no directory can be closed to reading, and Windows has no directory to flush";
#else
  if (!QUILLET_LINUX_EXTRAS) GTEST_SKIP() << "built without the Linux extras: no directory is opened for lookups only";
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run as another user in a directory that it may not read";
  if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is missing (apt-get install strace)";
  const std::string& program = reachableByAnyone(QUILLET_BINARY);
  for (const unsigned mode : {0300U, 0333U}) {
    SCOPED_TRACE(mode);
    ScratchDirectory traceDir;
    const std::string trace = traceDir / "trace";
    const std::string blind = dir / ("blind" + std::to_string(mode));
    fs::create_directory(blind);
    writeFile(blind + "/v.rev", "VERSION=1\nREVISION=4\nBUILD=77\nPROTO=v.proto\nTARGET=v.h\n");
    writeFile(blind + "/v.proto", kPrototype);
    fs::permissions(dir.path(), fs::perms(0755), fs::perm_options::replace);
    for (const std::string& name : {blind, blind + "/v.rev", blind + "/v.proto"}) {
      ASSERT_EQ(::chown(name.c_str(), unprivilegedUserId(), unprivilegedUserId()), 0);
    }
    ASSERT_EQ(::chmod(blind.c_str(), mode), 0);
    ProcessOptions options;
    options.workingDirectory = blind;
    const ProcessResult result =
        runProgram(kStrace,
                   tracedRun(trace, {"-u", "nobody", "-e", "trace=renameat,renameat2,fsync,syncfs"},
                             {"v.rev", "INCBUILD"}, program),
                   options);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readFile(blind + "/v.rev"), "VERSION=1\nREVISION=4\nBUILD=78\nPROTO=v.proto\nTARGET=v.h\n");
    EXPECT_EQ(readFile(blind + "/v.h"), headerFor(78));
    int renames = 0;
    int flushedAfter = 0;
    bool waiting = false;
    for (const std::string& full : traceLines(trace)) {
      const std::string line = callOf(full);
      if (line.starts_with("renameat")) {
        ++renames;
        waiting = true;
      } else if (waiting && (line.starts_with("fsync(") || line.starts_with("syncfs(")) && line.ends_with("= 0")) {
        ++flushedAfter;
        waiting = false;
      }
    }
    EXPECT_EQ(renames, 2) << readFile(trace).value_or("");
    EXPECT_EQ(flushedAfter, 2) << readFile(trace).value_or("");
    ASSERT_EQ(::chmod(blind.c_str(), 0700), 0);
  }
#endif
}

// No signal that ends a run early leaves a hidden file: signals wait from the link that names a
// new file to its rename, so one that comes in between ends the run with the file in place. The
// run is held by the tracer just after the link, and signalled there.
TEST_F(Replacement, ASignalRightAfterTheLinkLeavesNoHiddenFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signals, and names its new file when it makes it";
#else
  if (!QUILLET_LINUX_EXTRAS)
    GTEST_SKIP() << "built without the Linux extras: a new file is named when made, not linked";
  if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is missing (apt-get install strace)";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    writeFiles(77);
    ScratchDirectory traceDir;
    ProcessOptions options;
    options.workingDirectory = dir.path().string();
    StartedProcess tracer = startProgram(
        kStrace,
        tracedRun(traceDir / "trace", {"-e", "trace=linkat", "-e", "inject=linkat:delay_exit=1000000:when=1"},
                  {"v.rev", "INCBUILD"}),
        options);
    // The tracer's child is the run; it is held once its new file has a name.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto hidden = [&] {
      for (const std::string& name : filesIn(dir.path())) {
        if (name.starts_with(".quillet-")) return true;
      }
      return false;
    };
    while (!hidden() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(hidden()) << "the run was not held after its link";
    std::istringstream children(readFile("/proc/" + std::to_string(tracer.processId) + "/task/" +
                                         std::to_string(tracer.processId) + "/children")
                                    .value_or(""));
    int run = 0;
    ASSERT_TRUE(children >> run);
    ASSERT_EQ(::kill(run, signal), 0);
    finishProgram(tracer);
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"v.rev", "v.proto"}));
    EXPECT_EQ(readFile(dir / "v.rev"), revisionFor(78));
  }
#endif
}

// A flush of the directory that fails after the rename is the step's failure, never taken for
// done: the new name may not survive a power cut. The flushes of a raising run come in this order:
// the new revision file, its directory, the new target, its directory.
TEST_F(Replacement, AFailedFlushOfTheDirectoryAfterTheRenameFailsTheStep) {
#ifdef _WIN32
  GTEST_SKIP() << "the test fails a flush by strace, which Windows lacks";
#else
  if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is missing (apt-get install strace)";
  struct Row {
    const char* file;
    const char* failingFlush;
    int exitCode;
    const char* message;
  };
  const Row rows[] = {
      {"revision file", "2", 5, "Warning: could not write revision file \"v.rev\"!"},
      {"target", "4", 10, "Error: Could not write target file \"v.h\"!"},
  };
  ProcessOptions options;
  options.workingDirectory = dir.path().string();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    writeFiles(77);
    fs::remove(dir / "v.h");  // so that each run writes a new target
    ScratchDirectory traceDir;
    const ProcessResult result = runProgram(
        kStrace,
        tracedRun(traceDir / "trace",
                  {"-e", "trace=fsync", "-e", std::string("inject=fsync:error=EIO:when=") + row.failingFlush},
                  {"v.rev", "INCBUILD"}),
        options);
    EXPECT_EQ(result.exitCode, row.exitCode) << result.output;
    EXPECT_NE(result.output.find(row.message), std::string::npos) << result.output;
  }
#endif
}

// Runs of two revision files that share one target, many at once: each run that returns 0 had
// its own content in place, so none fails, no increment is lost, the target is the last run's,
// and no file is left. Each run is bounded by `timeout`, so that a hang fails the test.
TEST_F(Replacement, RunsOfTwoRevisionFilesSharingOneTargetNeverSpoilEachOthersTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "each run is bounded by coreutils' timeout, a program of POSIX; the many runs at once of one "
                  "revision file run here";
#else
  constexpr int kRunsEach = 100;
  const std::string timeout = "/usr/bin/timeout";
  if (!fs::exists(timeout)) GTEST_SKIP() << "timeout (coreutils) is missing";
  const auto revision = [](int version, int build) {
    return "VERSION=" + std::to_string(version) + "\nREVISION=0\nBUILD=" + std::to_string(build) +
           "\nPROTO=v.proto\nTARGET=v.h\n";
  };
  writeFile(dir / "a.rev", revision(1, 0));
  writeFile(dir / "b.rev", revision(2, 0));
  writeFile(dir / "v.proto", "#define V ${FULLVER}\n");
  writeFile(dir / "v.h", "old complete header\n");
  ProcessOptions options;
  options.workingDirectory = dir.path().string();
  std::vector<StartedProcess> started;
  for (int run = 0; run < 2 * kRunsEach; ++run) {
    started.push_back(
        startProgram(timeout, {"60", QUILLET_BINARY, run % 2 == 0 ? "a.rev" : "b.rev", "INCBUILD"}, options));
  }
  for (StartedProcess& process : started) {
    const ProcessResult result = finishProgram(process);
    EXPECT_EQ(result.exitCode, 0) << result.output;
  }
  EXPECT_EQ(readFile(dir / "a.rev"), revision(1, kRunsEach));
  EXPECT_EQ(readFile(dir / "b.rev"), revision(2, kRunsEach));
  const std::string target = readFile(dir / "v.h").value_or("<none>");
  EXPECT_TRUE(target == "#define V 1.0.100\n" || target == "#define V 2.0.100\n") << target;
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"a.rev", "b.rev", "v.proto", "v.h"}));
#endif
}

#if defined(__linux__)
// File capabilities do not survive new content, as the kernel drops them on any write: the new
// file is not a program that the old one's rights were given to.
TEST_F(Replacement, CapabilitiesAreNotKept) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to give a file capabilities";
  writeFiles(77);
  writeFile(dir / "v.h", "old\n");
  // cap_net_raw permitted and effective, in the kernel's version 2 layout.
  const std::uint32_t capability[5] = {0x02000000 | 1, 1U << 13, 0, 0, 0};
  if (::setxattr((dir / "v.h").c_str(), "security.capability", capability, sizeof capability, 0) != 0) {
    GTEST_SKIP() << "the file system takes no capabilities: " << std::strerror(errno);
  }
  ASSERT_EQ(quillet({"v.rev", "INCBUILD"}).exitCode, 0);
  EXPECT_EQ(readFile(dir / "v.h"), headerFor(78));
  EXPECT_LT(::getxattr((dir / "v.h").c_str(), "security.capability", nullptr, 0), 0);
  EXPECT_EQ(errno, ENODATA);
}

// An access ACL in the kernel's layout (version 2, then tag, rights and id of each entry): the
// owner rw-, the user `named` rw-, the owning group r--, the mask rw-, others none. The mode's
// group bits, rw-, are its mask.
std::vector<char> aclGivingAUserWhatTheGroupLacks(std::uint32_t named) {
  const std::uint32_t undefined = 0xffffffff;
  const std::vector<std::array<std::uint32_t, 3>> entries = {
      {0x01, 6, undefined}, {0x02, 6, named}, {0x04, 4, undefined}, {0x10, 6, undefined}, {0x20, 0, undefined}};
  std::vector<char> acl;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  };
  put(2, 4);
  for (const auto& [tag, rights, id] : entries) {
    put(tag, 2);
    put(rights, 2);
    put(id, 4);
  }
  return acl;
}

// A file's ACL is kept; where it cannot be (the build without the extras copies none; a file
// system may refuse it, as the tracer makes it here) no one gains a right by its loss: the mode's
// group bits, which held the ACL's mask, keep only what the owning group's own entry gave, and
// VERBOSE tells it.
TEST_F(Replacement, AnAclIsKeptOrDroppedWithoutWideningARight) {
  const std::vector<char> acl = aclGivingAUserWhatTheGroupLacks(1);
  // The directory's default ACL gives each new file one, which is not kept in the old one's place
  // either. (The build without the extras has no call that could take it away.)
  if (QUILLET_LINUX_EXTRAS &&
      ::setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system takes no ACL: " << std::strerror(errno);
  }
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "a system that refuses every attribute" : "the system as it is");
    if (refused && !fs::exists(kStrace)) GTEST_SKIP() << "strace is missing: an ACL that is refused is not tried";
    writeFiles(77);
    writeFile(dir / "v.h", "old\n");
    for (const char* name : {"v.rev", "v.h"}) {
      ASSERT_EQ(::chmod((dir / name).c_str(), 0660), 0);
      if (::setxattr((dir / name).c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "the file system takes no ACL: " << std::strerror(errno);
      }
    }
    const std::vector<std::string> arguments{"v.rev", "INCBUILD", "VERBOSE"};
    ScratchDirectory traceDir;
    ProcessOptions options;
    options.workingDirectory = dir.path().string();
    const ProcessResult result =
        refused ? runProgram(kStrace,
                             tracedRun(traceDir / "trace",
                                       {"-e", "trace=fsetxattr", "-e", "inject=fsetxattr:error=EOPNOTSUPP"}, arguments),
                             options)
                : quillet(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readFile(dir / "v.h"), headerFor(78));
    const bool dropped = refused || !QUILLET_LINUX_EXTRAS;
    for (const char* name : {"v.rev", "v.h"}) {
      SCOPED_TRACE(name);
      struct stat status {};
      ASSERT_EQ(::stat((dir / name).c_str(), &status), 0);
      std::vector<char> kept(acl.size() + 64);
      const ssize_t length = ::getxattr((dir / name).c_str(), "system.posix_acl_access", kept.data(), kept.size());
      kept.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
      const std::string told = "ACL of \"" + std::string(name) +
                               "\" dropped, as it cannot be kept: the group keeps only its own entry's rights.\n";
      if (dropped) {
        EXPECT_EQ(status.st_mode & 07777, 0640U) << "the group gained the mask's rights";
        EXPECT_LT(length, 0) << "an ACL that is not the old one";
        EXPECT_NE(result.output.find(told), std::string::npos) << result.output;
      } else {
        EXPECT_EQ(status.st_mode & 07777, 0660U);
        EXPECT_EQ(kept, acl);
        EXPECT_EQ(result.output.find(told), std::string::npos) << result.output;
      }
    }
  }
}

// The second new file in a directory is born as the first was, under the same umask: its bits
// are set from what the first told where it asked for no more of them, and looked at where it did.
TEST_F(Replacement, BothFilesKeepTheirBitsUnderAUmaskThatTakesSome) {
  struct Row {
    mode_t revisionFile;
    mode_t target;
  };
  for (const Row row : {Row{0644, 0640}, Row{0600, 0666}}) {
    SCOPED_TRACE(std::to_string(row.revisionFile) + " " + std::to_string(row.target));
    writeFiles(77);
    writeFile(dir / "v.h", "old\n");
    ASSERT_EQ(::chmod((dir / "v.rev").c_str(), row.revisionFile), 0);
    ASSERT_EQ(::chmod((dir / "v.h").c_str(), row.target), 0);
    ProcessOptions options;
    options.workingDirectory = dir.path().string();
    const ProcessResult result =
        runProgram("/bin/sh", {"-c", "umask 077; exec \"$0\" v.rev INCBUILD", QUILLET_BINARY}, options);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readFile(dir / "v.h"), headerFor(78));
    for (const auto& [name, mode] : {std::pair{"v.rev", row.revisionFile}, std::pair{"v.h", row.target}}) {
      struct stat status {};
      ASSERT_EQ(::stat((dir / name).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, mode) << name;
    }
  }
}

// A new file in a directory with a default ACL is born with an ACL that the old file lacked: it
// is taken away, by a path through the working directory or not, for each of the two files.
TEST_F(Replacement, AnAclThatTheDirectoryGaveANewFileIsNotKept) {
  if (!QUILLET_LINUX_EXTRAS) GTEST_SKIP() << "built without the Linux extras, which have no call that takes it away";
  const std::vector<char> acl = aclGivingAUserWhatTheGroupLacks(1);
  if (::setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system takes no ACL: " << std::strerror(errno);
  }
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute paths" : "paths in the working directory");
    writeFiles(77);
    if (absolute) writeFile(dir / "v.rev", "BUILD=77\nPROTO=v.proto\nTARGET=" + dir / "v.h" + "\n");
    writeFile(dir / "v.h", "old\n");
    for (const char* name : {"v.rev", "v.h"}) ::removexattr((dir / name).c_str(), "system.posix_acl_access");
    const ProcessResult result = quillet({absolute ? dir / "v.rev" : "v.rev", "INCBUILD"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readFile(dir / "v.h"), headerFor(78));
    for (const char* name : {"v.rev", "v.h"}) {
      EXPECT_LT(::getxattr((dir / name).c_str(), "system.posix_acl_access", nullptr, 0), 0) << name;
    }
  }
}
#endif  // __linux__

// In a sticky directory that others may write, a file that another user planted there is not
// trusted where the kernel's fs.protected_regular and fs.protected_fifos refuse it to an open that
// may create: not replaced as a target (its planter could edit a root run's header), and not read
// as a revision file (whose PROTO and TARGET would be the planter's to choose). Each sysctl answers
// for its own kind of file; level 1 guards directories that anyone may write, level 2 those that a
// group may write too; a file of the user or of the directory's owner is trusted, as the kernel
// trusts it. Each run has the levels of its case, in a private mount namespace where files that
// hold them lie over the sysctls, so that the machine's settings are never touched.
TEST_F(Replacement, FilesPlantedInAStickyDirectoryAreRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no sticky directories";
#else
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to plant another user's files";
  if (const std::string why = whyNoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  const std::string regularSysctl = "/proc/sys/fs/protected_regular";
  const std::string fifosSysctl = "/proc/sys/fs/protected_fifos";
  if (!fs::exists(regularSysctl) || !fs::exists(fifosSysctl)) GTEST_SKIP() << "the kernel has no such guard";
  const auto machineRegular = readFile(regularSysctl);
  const auto machineFifos = readFile(fifosSysctl);
  ScratchDirectory levels;
  for (const char* level : {"0", "1", "2"}) writeFile(levels / level, std::string(level) + "\n");
  const unsigned planter = unprivilegedUserId();
  fs::permissions(dir.path(), fs::perms(0755), fs::perm_options::replace);
  const auto directory = [&](const std::string& name, mode_t mode, unsigned owner) {
    fs::create_directory(dir / name);
    ASSERT_EQ(::chown((dir / name).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
  };
  directory("sticky", 01777, 0);
  directory("group", 01775, 0);
  directory("theirs", 01777, planter);
  const auto plant = [&](const std::string& path, const std::string& content) {
    writeFile(dir / path, content);
    ASSERT_EQ(::chown((dir / path).c_str(), planter, planter), 0);
    ASSERT_EQ(::chmod((dir / path).c_str(), 0666), 0);
  };
  writeFile(dir / "v.rev", "VERSION=1\nREVISION=4\nBUILD=77\n");
  writeFile(dir / "v.proto", kPrototype);
  writeFile(dir / "secret", "secret\n");
  for (const char* path : {"sticky/version.h", "group/version.h", "theirs/version.h"}) plant(path, "squat\n");
  ASSERT_EQ(::mkfifo((dir / "sticky/fifo").c_str(), 0666), 0);
  ASSERT_EQ(::chown((dir / "sticky/fifo").c_str(), planter, planter), 0);
  plant("sticky/planted.rev", "BUILD=1\nPROTO=" + (dir / "secret") + "\nTARGET=" + (dir / "sticky/stolen") + "\n");
  writeFile(dir / "theirs/own.h", "old\n");  // in a directory of another owner

  struct Case {
    const char* title;
    int regular;  // the levels of fs.protected_regular and fs.protected_fifos for the run
    int fifos;
    std::string file;  // the target, or the revision file when it ends in .rev
    bool refused;
  };
  const Case cases[] = {
      {"a planted target", 1, 0, "sticky/version.h", true},
      {"a planted target, only pipes guarded", 0, 2, "sticky/version.h", false},
      {"a planted pipe", 0, 1, "sticky/fifo", true},
      {"a planted pipe, only regular files guarded", 2, 0, "sticky/fifo", false},
      {"a directory that its group may write, at level 1", 1, 1, "group/version.h", false},
      {"a directory that its group may write, at level 2", 2, 2, "group/version.h", true},
      {"a file of the directory's owner", 2, 2, "theirs/version.h", false},
      {"a planted revision file", 1, 0, "sticky/planted.rev", true},
      {"a file of the user's own", 2, 2, "theirs/own.h", false},
  };
  ProcessOptions options;
  options.workingDirectory = dir.path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const bool revision = c.file.ends_with(".rev");
    const std::vector<std::string> arguments =
        revision ? std::vector<std::string>{c.file, "INCBUILD", "VERBOSE"}
                 : std::vector<std::string>{"v.rev", "INCBUILD", "VERBOSE", "PROTO=v.proto", "TARGET=" + c.file};
    const std::string setup = "mount --bind " + (levels / std::to_string(c.regular)) + " " + regularSysctl +
                              " && mount --bind " + (levels / std::to_string(c.fifos)) + " " + fifosSysctl;
    const ProcessResult result = runProgram(kUnshare, withPrivateMounts(setup, arguments), options);
    const std::string refusal = revision ? "Error: Could not open revision file \"" + c.file + "\"!\n"
                                         : "Error: Could not open target file \"" + c.file + "\" for writing!\n";
    const std::string reason = "Reason: another user's file in a sticky directory.\n";
    if (c.refused) {
      EXPECT_EQ(result.exitCode, 10);
      EXPECT_NE(result.output.find(refusal + reason), std::string::npos) << result.output;
    } else {
      EXPECT_EQ(result.output.find(reason), std::string::npos) << result.output;
      // A pipe that no one reads is refused for that.
      if (c.file != "sticky/fifo") {
        EXPECT_EQ(result.exitCode, 0) << result.output;
      }
    }
  }
  // Each run that read v.rev raised it, refused or not; a trusted target has the count of its run.
  EXPECT_EQ(readFile(dir / "sticky/version.h"), headerFor(79));
  EXPECT_EQ(readFile(dir / "group/version.h"), headerFor(82));
  EXPECT_EQ(readFile(dir / "theirs/version.h"), headerFor(84));
  EXPECT_EQ(readFile(dir / "theirs/own.h"), headerFor(85));
  EXPECT_FALSE(fs::exists(dir / "sticky/stolen"));
  EXPECT_EQ(readFile(regularSysctl), machineRegular);
  EXPECT_EQ(readFile(fifosSysctl), machineFifos);
#endif
}

#ifndef _WIN32
// A run that raises nothing, for values or a dry run, reads under a shared lock: another reader's
// shared lock, a classic one or one of an open file description, keeps neither waiting.
TEST_F(Replacement, ARunThatRaisesNothingDoesNotWaitForAnotherReader) {
  writeFiles(77);
  const std::vector<std::string> runs[] = {
      {"v.rev", "--get", "BUILD"}, {"v.rev", "--dry-run"}, {"v.rev", "INCBUILD", "--dry-run"}};
#ifdef F_OFD_SETLK
  const int commands[] = {F_SETLK, F_OFD_SETLK};
#else
  const int commands[] = {F_SETLK};
#endif
  for (const int command : commands) {
    const int reader = ::open((dir / "v.rev").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(reader, command, &lock), 0);
    for (const std::vector<std::string>& arguments : runs) {
      SCOPED_TRACE(arguments.back() +
                   (command == F_SETLK ? ", a classic lock" : ", a lock of an open file description"));
      ProcessOptions options;
      options.workingDirectory = dir.path().string();
      StartedProcess run = startProgram(QUILLET_BINARY, arguments, options);
      const bool waited = waitForLockWaiter(dir / "v.rev", [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(run.processId), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == run.processId;
      });
      if (waited) {  // let it go on, so that it can be told
        struct flock unlock = lock;
        unlock.l_type = F_UNLCK;
        ::fcntl(reader, command, &unlock);
      }
      const ProcessResult result = finishProgram(run);
      ASSERT_FALSE(waited) << "it waited behind the shared lock";
      EXPECT_EQ(result.exitCode, 0) << result.output;
    }
    ::close(reader);
  }
  EXPECT_EQ(readFile(dir / "v.rev"), revisionFor(77));
}

// Output that the system could not take is noticed by the program itself, as a build sees it:
// return code 5, for a raise (whose counter is raised all the same), the usage and a value.
TEST_F(Replacement, OutputToAFullDeviceGivesAWarningsCode) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "the system has no /dev/full";
  writeFiles(77);
  const std::vector<std::string> runs[] = {{"v.rev", "INCBUILD"}, {"--help"}, {"v.rev", "--get", "BUILD"}};
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments.back());
    std::vector<std::string> words{"-c", "exec \"$0\" \"$@\" >/dev/full", QUILLET_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.workingDirectory = dir.path().string();
    EXPECT_EQ(runProgram("/bin/sh", words, options).exitCode, 5);
  }
  EXPECT_EQ(readFile(dir / "v.rev"), revisionFor(78));
  EXPECT_EQ(readFile(dir / "v.h"), headerFor(78));
}
#endif  // _WIN32

// Anyone who may read the revision file may hold a lock on it. A run that has waited for it about
// a second says so, once, naming the holder where the system names it, and goes on waiting; a run
// for values says it on its standard error, so that its output stays the values alone.
TEST_F(Replacement, ARunThatWaitsForTheLockSaysWhoHoldsIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the test holds the lock by fcntl and sees a child wait in /proc/locks; the Windows lock's wait is "
                  "its unit tests'";
#else
  struct Case {
    const char* title;
    std::vector<std::string> arguments;
    short lockType;      // the lock that the test holds: one that keeps the run out
    int command;         // how: a classic lock names its process, one of an open file description none
    std::string output;  // what the run prints, but its banner and summary line
  };
  const std::string notice =
      "Waiting for revision file \"v.rev\": process " + std::to_string(::getpid()) + " holds its lock.\n";
  const Case cases[] = {
      {"a raising run", {"v.rev", "INCBUILD"}, F_RDLCK, F_SETLK, notice},
#ifdef F_OFD_SETLK  // a lock of an open file description, which Linux has
      {"a lock that names no process",
       {"v.rev", "INCBUILD"},
       F_RDLCK,
       F_OFD_SETLK,
       "Waiting for revision file \"v.rev\": another process holds its lock.\n"},
#endif
      {"a run for values", {"v.rev", "--get", "BUILD"}, F_WRLCK, F_SETLK, "77\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    writeFiles(77);
    const int holder = ::open((dir / "v.rev").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock lock {};
    lock.l_type = c.lockType;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(holder, c.command, &lock), 0);
    ProcessOptions options;
    options.workingDirectory = dir.path().string();
    StartedProcess run = startProgram(QUILLET_BINARY, c.arguments, options);
    // It blocks in the lock only once it has told its wait.
    const bool waited = waitForLockWaiter(dir / "v.rev");
    ::close(holder);
    const ProcessResult result = finishProgram(run);
    ASSERT_TRUE(waited) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::string output = result.output;
    const std::size_t bannerEnd = output.find('\n');
    if (output.starts_with("\x1b[0;1mQuillet")) output.erase(0, bannerEnd + 1);
    if (const std::size_t summary = output.find("Date="); summary != std::string::npos) {
      output.erase(summary, output.find('\n', summary) + 1 - summary);
    }
    EXPECT_EQ(output, c.output);
  }
#endif
}

// A target that is up to date is only compared: no new file is made for it, so its directory sees
// nothing of the run and need not be one that the user may write.
TEST_F(Replacement, AnUpToDateTargetNeedsNoDirectoryThatMayBeWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine enforces no ACL, so no directory can be closed to writing";
#else
  const std::string frozen = dir / "frozen";
  fs::create_directory(frozen);
  writeFile(frozen + "/v.rev", revisionFor(77));
  writeFile(frozen + "/v.proto", kPrototype);
  writeFile(frozen + "/v.h", headerFor(77));
  fs::permissions(frozen + "/v.h", fs::perms(0666), fs::perm_options::replace);  // a file that may be replaced
  fs::permissions(dir.path(), fs::perms(0755), fs::perm_options::replace);
  fs::permissions(frozen, fs::perms(0555), fs::perm_options::replace);
  ProcessOptions options;
  options.workingDirectory = frozen;
  options.unprivileged = true;  // root may write any directory
  const ProcessResult result = runProgram(QUILLET_BINARY, {"v.rev"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(filesIn(frozen), kFiles);
  EXPECT_EQ(readFile(frozen + "/v.h"), headerFor(77));
#endif
}

// A dry run foresees every failure that the real run meets before it writes: the same return code
// and the same messages, and still nothing written and nothing left. Each case is run dry first,
// then for real.
TEST_F(Replacement, ADryRunFailsWhereTheRealRunFailsBeforeItWrites) {
  struct Case {
    const char* title;
    std::vector<std::string> arguments;
    bool unprivileged = false;  // run as a user that the directories keep out
    int exitCode;
    std::string message;
    const char* notHere = nullptr;  // why the case cannot be tried on this system
  };
  writeFiles(77);
  fs::create_hard_link(dir / "v.rev", dir / "twin.rev");
#ifdef _WIN32
  const char* noReaderless = "a Windows pipe is there only while its server is, which reads or not as it likes";
  const char* noClosedDirectory = "Wine enforces no ACL, so no directory can be closed to writing";
#else
  fs::permissions(dir.path(), fs::perms(0755), fs::perm_options::replace);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "closed");
  fs::permissions(dir / "closed", fs::perms(0555), fs::perm_options::replace);
  const char* noReaderless = nullptr;
  const char* noClosedDirectory = nullptr;
#endif
  const Case cases[] = {
      {"a revision file of two names",
       {"v.rev", "INCBUILD", "TARGET=v.h"},
       false,
       5,
       "Warning: could not write revision file \"v.rev\"!\n"},
      {"a target in a missing directory",
       {"v.rev", "TARGET=missing/v.h"},
       false,
       10,
       "Error: Could not open target file \"missing/v.h\" for writing!\n"},
      {"a pipe without a reader as target",
       {"v.rev", "TARGET=fifo"},
       false,
       10,
       "Error: Could not open target file \"fifo\" for writing!\n",
       noReaderless},
      {"a directory that the user may not write",
       {"v.rev", "TARGET=closed/v.h"},
       true,
       10,
       "Error: Could not open target file \"closed/v.h\" for writing!\n",
       noClosedDirectory},
  };
  // Paths come from the command line here.
  writeFile(dir / "v.rev", "VERSION=1\nREVISION=4\nBUILD=77\nPROTO=v.proto\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.notHere) {
      RecordProperty(std::string("not tried: ") + c.title, c.notHere);
      continue;
    }
    const std::set<std::string> files = filesIn(dir.path());
    ProcessOptions options;
    options.unprivileged = c.unprivileged;
    options.environment["SOURCE_DATE_EPOCH"] = "1700000000";
    std::vector<std::string> dry = c.arguments;
    dry.push_back("--dry-run");
    const ProcessResult rehearsed = quillet(dry, options);
    EXPECT_EQ(filesIn(dir.path()), files) << "the dry run left something";
    EXPECT_EQ(readFile(dir / "v.rev"), "VERSION=1\nREVISION=4\nBUILD=77\nPROTO=v.proto\n");
    const ProcessResult real = quillet(c.arguments, options);
    writeFile(dir / "v.rev", "VERSION=1\nREVISION=4\nBUILD=77\nPROTO=v.proto\n");  // as the dry run found it

    EXPECT_EQ(real.exitCode, c.exitCode) << real.output;
    EXPECT_NE(real.output.find(c.message), std::string::npos) << real.output;
    EXPECT_EQ(rehearsed.exitCode, real.exitCode);
    // A dry run that goes through ends with a line of its own.
    EXPECT_EQ(rehearsed.output.substr(0, rehearsed.output.find("Dry run, nothing written: ")), real.output);
  }
}

}  // namespace
}  // namespace quillet::testing
