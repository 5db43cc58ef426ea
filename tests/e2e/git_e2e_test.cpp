// What the git keywords do to the repository and to the processes around a run, judged from
// outside: the system calls that git makes, a build's own git beside the runs, and a git that
// never ends.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace quillet::testing {
namespace {

using namespace std::chrono_literals;

const std::string quillet = QUILLET_BINARY;

// A committed repository that holds the revision file, a prototype of every git keyword and a
// target, with a hook and a filter that note each time they run. Git sees only the test's own
// configuration, and no repository above the scratch one.
class GitRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/bin/sh") || shell("command -v git >/dev/null").exitCode != 0) {
      GTEST_SKIP() << "git is not installed";
    }
    writeFile(dir / "v.rev", "VERSION=1\nREVISION=0\nBUILD=7\nPROTO=v.proto\nTARGET=v.h\n");
    writeFile(dir / "v.proto",
              "${GITHASH}|${GITSHORT}|${GITDATE}|${GITBRANCH}|${GITCOUNT}|${GITDESCRIBE}|${GITDIRTY}\n");
    writeFile(dir / "notes.txt", "filtered\n");
    writeFile(dir / ".gitattributes", "*.txt filter=noting\n");
    ASSERT_EQ(shell("git init -q && git config filter.noting.clean 'echo >> ../filter.log; cat' && "
                    "git add . && git commit -q -m first && git tag v1 && "
                    "printf '#!/bin/sh\\necho >> ../hook.log\\n' > .git/hooks/post-index-change && "
                    "chmod +x .git/hooks/post-index-change")
                  .exitCode,
              0);
    // Files whose stat no longer matches the index: a git that may write refreshes it.
    ASSERT_EQ(shell("sleep 1; touch notes.txt v.proto; rm -f ../filter.log ../hook.log").exitCode, 0);
  }

  // Runs `script` in the repository, bounded in time.
  ProcessResult shell(const std::string& script) {
    return runProgram("/bin/sh", {"-c", "exec timeout 120 sh -c '" + quoted(script) + "'"}, options());
  }

  static std::string quoted(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }

  ProcessOptions options() const {
    ProcessOptions options;
    options.workingDirectory = (base.path() / "repo").string();
    options.environment = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
                           {"GIT_CONFIG_NOSYSTEM", "1"},
                           {"GIT_CEILING_DIRECTORIES", base.path().string()},
                           {"GIT_AUTHOR_NAME", "Tester"},
                           {"GIT_AUTHOR_EMAIL", "tester@example.org"},
                           {"GIT_COMMITTER_NAME", "Tester"},
                           {"GIT_COMMITTER_EMAIL", "tester@example.org"},
                           {"QUILLET", quillet}};
    return options;
  }

  ScratchDirectory base;
  struct Repository {
    explicit Repository(const ScratchDirectory& base) : path(base.path() / "repo") {
      std::filesystem::create_directory(path);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
  } dir{base};
};

// The lines of an strace log that open, make, rename or remove something under .git for writing.
std::vector<std::string> writesUnderGit(const std::string& log) {
  std::vector<std::string> writes;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(".git") == std::string::npos && line.find("index") == std::string::npos) continue;
    const bool opensForWriting = line.find("O_WRONLY") != std::string::npos ||
                                 line.find("O_RDWR") != std::string::npos || line.find("O_CREAT") != std::string::npos;
    const bool changesName = line.find("rename") != std::string::npos || line.find("unlink") != std::string::npos ||
                             line.find("mkdir") != std::string::npos || line.find("link(") != std::string::npos;
    if (opensForWriting || changesName) writes.push_back(line);
  }
  return writes;
}

TEST_F(GitRun, GitWritesNothingUnderGitAndRunsNoHookOrFilterMoreThanAStatus) {
  if (!std::filesystem::exists("/usr/bin/strace") || shell("strace -o /dev/null true").exitCode != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  for (const std::string words :
       {"v.rev --get GITDESCRIBE --get GITDIRTY --get GITCOUNT", "v.rev INCBUILD --dry-run", "v.rev INCBUILD"}) {
    SCOPED_TRACE(words);
    const ProcessResult traced =
        shell("strace -f -qq -o ../trace.log -e trace=%file \"$QUILLET\" " + words + " >/dev/null; cat ../trace.log");
    ASSERT_EQ(traced.exitCode, 0);
    ASSERT_NE(traced.output.find("execve("), std::string::npos);
    EXPECT_EQ(writesUnderGit(traced.output), std::vector<std::string>{});
  }
  EXPECT_EQ(readFile(dir / "v.h")->find("-dirty"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(base.path() / "hook.log"));
  // The filter runs for a file that the index no longer matches, as for a plain status.
  const auto filterRuns = [&] { return readFile((base.path() / "filter.log").string()).value_or("").size(); };
  const std::size_t byRuns = filterRuns();
  ASSERT_EQ(shell("git status >/dev/null").exitCode, 0);
  EXPECT_LE(byRuns, 3 * (filterRuns() - byRuns));  // three runs above, each at most one status
}

TEST_F(GitRun, ABuildsOwnGitAddBesideTheRunsNeverMeetsTheirLock) {
  const ProcessResult result = shell(
      "( for i in $(seq 60); do echo $i > notes.txt; git add notes.txt || exit 1; done ) & adding=$!; "
      "for i in $(seq 30); do \"$QUILLET\" v.rev --get GITDESCRIBE --get GITDIRTY >/dev/null || exit 2; "
      "\"$QUILLET\" v.rev INCBUILD --dry-run >/dev/null || exit 2; done; wait $adding");
  EXPECT_EQ(result.exitCode, 0);
}

// A git in `tools` that says its process id, then never ends.
void makeEndlessGit(const std::string& tools) {
  writeFile(tools + "/git", "#!/bin/sh\necho $$ > \"$0.started\"\nexec sleep 60\n");
  std::filesystem::permissions(tools + "/git", std::filesystem::perms(0755));
}

std::optional<pid_t> startedGit(const std::string& tools) {
  for (auto waited = 0ms; waited < 10s; waited += 10ms) {
    const auto text = readFile(tools + "/git.started");
    if (text && text->ends_with('\n')) return static_cast<pid_t>(std::stol(*text));
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST_F(GitRun, AGitThatNeverEndsIsKilledAtTheTimeLimitOrWithTheRun) {
  const ScratchDirectory tools;
  makeEndlessGit(tools.path().string());
  // The run itself in place of the shell, with that git first on its PATH.
  const auto runWithEndlessGit = [&](const std::string& words) {
    return std::vector<std::string>{"-c", "PATH=" + tools.path().string() + ":$PATH exec \"$QUILLET\" " + words};
  };
  {
    SCOPED_TRACE("the time limit");
    const ProcessResult result =
        runProgram("/bin/sh", runWithEndlessGit("v.rev --get GITHASH --get GITDIRTY"), options());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "\n\n");
    const std::optional<pid_t> git = startedGit(tools.path().string());
    ASSERT_TRUE(git);
    EXPECT_NE(::kill(*git, 0), 0);  // killed and reaped
  }
  std::filesystem::remove(tools / "git.started");
  {
    SCOPED_TRACE("SIGTERM to the run");
    StartedProcess run = startProgram("/bin/sh", runWithEndlessGit("v.rev --get GITHASH"), options());
    const std::optional<pid_t> git = startedGit(tools.path().string());
    ASSERT_TRUE(git);
    ::kill(run.processId, SIGTERM);
    EXPECT_EQ(finishProgram(run).exitCode, -1);
    const bool gone = ::kill(*git, 0) != 0;
    EXPECT_TRUE(gone);
    if (!gone) ::kill(*git, SIGKILL);
  }
}

}  // namespace
}  // namespace quillet::testing
