#include "revision/git_keywords.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run/quillet.h"
#include "support/files.h"
#include "support/process.h"
#include "support/test_system.h"

namespace quillet {
namespace {

using testing::readFile;
using testing::writeFile;

// The expected texts below follow this order, so "|||from-file|||" means that the branch alone has
// a value.
constexpr std::string_view everyKeyword =
    "${GITHASH}|${GITSHORT}|${GITDATE}|${GITBRANCH}|${GITCOUNT}|${GITDESCRIBE}|${GITDIRTY}";

// A scratch repository that holds the revision file and the prototype, and runs of Quillet on
// them. Git sees only the test's own configuration, and no repository above the scratch one.
class GitKeywordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Inherited values, as in a test run started from a git hook, would point git at another
    // repository than the scratch one.
    for (const char* variable : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR"}) ::unsetenv(variable);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CEILING_DIRECTORIES", dir.path().parent_path().c_str(), 1);
    if (!git({"--version"})) GTEST_SKIP() << "git is not installed";
    // The GITBRANCH line is the file's only git keyword, so "from-file" in a target shows that the
    // run fell back to the file.
    writeFile(dir / "v.rev", "VERSION=1\nREVISION=0\nBUILD=7\nPROTO=" + dir / "v.proto" + "\nTARGET=" + dir / "v.h" +
                                 "\nGITBRANCH=from-file\n");
    writeFile(dir / "v.proto", everyKeyword);
  }

  void TearDown() override {
    for (const char* variable : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "GIT_CEILING_DIRECTORIES"}) {
      ::unsetenv(variable);
    }
    if (!path.empty()) ::setenv("PATH", path.c_str(), 1);
  }

  // Runs git in the scratch directory; its output, or nullopt when it failed.
  std::optional<std::string> git(std::vector<std::string> arguments) {
    // Git takes -C and -c only ahead of its subcommand, hence the insertion at the front. The name
    // and address are given here because the global configuration is empty and a commit needs
    // them.
    arguments.insert(arguments.begin(), {"git", "-C", dir.path().string(), "-c", "user.name=Tester", "-c",
                                         "user.email=tester@example.org", "-c", "commit.gpgsign=false"});
    const std::string environment[] = {"GIT_COMMITTER_DATE=1700000000 +0000", "GIT_AUTHOR_DATE=1700000000 +0000"};
    const auto result = real.RunProgram(arguments, environment);
    if (!result || result->exitCode != 0) return std::nullopt;
    return result->standardOutput;
  }

  // The output without its final newline. A failed command gives "?", which, unlike an empty text,
  // cannot pass for a keyword without a value.
  std::string line(std::vector<std::string> arguments) {
    std::string out = git(std::move(arguments)).value_or("?");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void commitAll() {
    // An older git does not know -b, and then names the branch itself; the tests therefore ask git
    // for the branch instead of expecting "main".
    ASSERT_TRUE(git({"init", "-q", "-b", "main"}) || git({"init", "-q"}));
    ASSERT_TRUE(git({"add", "."}));
    ASSERT_TRUE(git({"commit", "-q", "-m", "first"}));
  }

  // Runs Quillet on the revision file, then `words`, from another directory than the
  // repository's; its messages are in system.output and system.errorOutput.
  void runFromElsewhere(const std::vector<std::string>& words, ReturnCode expected) {
    std::vector<std::string_view> views{revisionPath};
    views.insert(views.end(), words.begin(), words.end());
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());
    system.output.clear();
    system.errorOutput.clear();
    EXPECT_EQ(runQuillet(system, views), expected);
    std::filesystem::current_path(before);
  }

  // The target of a run from elsewhere.
  std::string stamp(const std::vector<std::string>& words = {"VERBOSE"}, ReturnCode expected = ReturnCode::done) {
    runFromElsewhere(words, expected);
    return readFile(dir / "v.h").value_or("(none)");
  }

  // What --get prints for `names`, after the words `more`.
  std::string get(const std::vector<std::string>& names, std::vector<std::string> more = {},
                  ReturnCode expected = ReturnCode::done) {
    for (const std::string& name : names) more.insert(more.end(), {"--get", name});
    runFromElsewhere(more, expected);
    return system.output;
  }

  // Puts a program named git first on the PATH: a shell script, which may hand on to the real git
  // as "$GIT" "$@".
  void putGitFirst(const std::string& script) {
    if (!realGit) realGit = findRealGit();
    writeFile(tools / "git", "#!/bin/sh\nGIT=" + *realGit + "\n" + script + "\n");
    std::filesystem::permissions(tools / "git", std::filesystem::perms(0755));
    if (path.empty()) path = std::getenv("PATH");
    ::setenv("PATH", (tools.path().string() + ":" + path).c_str(), 1);
  }

  std::string findRealGit() {
    const std::vector<std::string> arguments{"sh", "-c", "command -v git"};
    std::string found = real.RunProgram(arguments, {}).value_or(platform::ProgramResult{}).standardOutput;
    if (found.ends_with('\n')) found.pop_back();
    return found;
  }

  testing::ScratchDirectory dir;
  testing::ScratchDirectory tools;
  std::optional<std::string> realGit;
  std::string path;  // the tester's PATH, while a git of the test's stands first
  std::string revisionPath = dir / "v.rev";
  testing::ScratchDirectory elsewhere;
  testing::TestSystem system;
  platform::NativeSystem real;
};

TEST_F(GitKeywordsTest, CleanDirtyTaggedAndDetachedRepositories) {
  commitAll();
  const std::string hash = line({"rev-parse", "HEAD"});
  const std::string shortHash = line({"rev-parse", "--short", "HEAD"});
  const std::string branch = line({"symbolic-ref", "--short", "HEAD"});
  const std::string common = hash + "|" + shortHash + "|14.11.2023|";
  // One commit, no tag and no change: the count is 1, the description is the short hash, and the
  // dirty flag is 0.
  EXPECT_EQ(stamp(), common + branch + "|1|" + shortHash + "|0");
  EXPECT_EQ(system.output.find("Git gives no keywords"), std::string::npos);

  writeFile(dir / "v.proto", std::string(everyKeyword) + "\n");  // a tracked file changed
  EXPECT_EQ(stamp(), common + branch + "|1|" + shortHash + "-dirty|1\n");
  ASSERT_TRUE(git({"commit", "-q", "-a", "-m", "second"}));
  ASSERT_TRUE(git({"tag", "v1.0"}));
  const std::string second = line({"rev-parse", "HEAD"});
  const std::string secondShort = line({"rev-parse", "--short", "HEAD"});
  // The tag is a lightweight one, and it is still used. The target v.h, untracked since the first
  // run, does not make the repository dirty.
  EXPECT_EQ(stamp(), second + "|" + secondShort + "|14.11.2023|" + branch + "|2|v1.0|0\n");

  // Back on the first commit, the tag lies ahead and the prototype has lost its newline, so the
  // description is the short hash again and the target ends without one.
  ASSERT_TRUE(git({"checkout", "-q", "--detach", "HEAD~1"}));
  // The file's GITBRANCH line does not stand in for an empty branch: git gave a value.
  EXPECT_EQ(stamp(), common + "|1|" + shortHash + "|0");
}

TEST_F(GitKeywordsTest, KeywordsThatGitCannotGiveFallBackToTheRevisionFile) {
  // Told with VERBOSE on a line of its own after the prototype's; each placeholder that then gives
  // nothing is told after it, without VERBOSE too, and with --strict it is an error.
  const auto fellBack = [&](const std::string& reason) {
    std::string placeholders;
    for (const std::string_view name : gitKeywordNames) {
      if (name != "GITBRANCH")
        placeholders += "Placeholder ${" + std::string(name) + "} on line 1 gives nothing: " + reason + ".\n";
    }
    EXPECT_EQ(stamp(), "|||from-file|||");
    EXPECT_NE(system.output.find(" bytes read.\nGit gives no keywords: " + reason + ".\n" + placeholders +
                                 "Writing target file"),
              std::string::npos)
        << system.output;
    stamp({});
    EXPECT_TRUE(system.output.ends_with("Old=1.0.7\n" + placeholders)) << system.output;
    stamp({"--strict"}, ReturnCode::failed);
    EXPECT_TRUE(system.output.ends_with("Error: Placeholder ${GITHASH} on line 1 gives nothing: " + reason + "!\n"))
        << system.output;
  };
  {
    SCOPED_TRACE("outside a repository");
    fellBack("no repository that git trusts holds the revision file");
  }
  ASSERT_TRUE(git({"init", "-q"}));
  {
    SCOPED_TRACE("no commit");
    fellBack("the repository has no commit");
  }
  system.faults.programsMissing = true;
  {
    SCOPED_TRACE("no git on the PATH");
    fellBack("git did not start");
  }
}

TEST_F(GitKeywordsTest, ARepositoryThatGitRefusesGivesNothing) {
  if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root, to give the repository to another user";
  commitAll();
  const unsigned nobody = testing::unprivilegedUserId();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
  EXPECT_EQ(stamp(), "|||from-file|||");
  EXPECT_NE(system.output.find("Git gives no keywords: no repository that git trusts holds the revision file.\n"),
            std::string::npos);
  // Trusted by the user's own configuration, the same repository gives its keywords.
  const testing::ScratchDirectory home;
  writeFile(home / "gitconfig", "[safe]\n\tdirectory = " + dir.path().string() + "\n");
  ::setenv("GIT_CONFIG_GLOBAL", (home / "gitconfig").c_str(), 1);
  EXPECT_NE(stamp().substr(0, 3), "|||");
}

TEST_F(GitKeywordsTest, DefinesHideGitAndGitHidesTheFile) {
  commitAll();
  writeFile(dir / "v.proto", "${GITBRANCH}|${GITHASH}");
  const std::string branch = line({"symbolic-ref", "--short", "HEAD"});
  // The definition wins over git's hash, and git's branch wins over the file's "from-file".
  EXPECT_EQ(stamp({"-D", "GITHASH=given"}), branch + "|given");
}

TEST_F(GitKeywordsTest, StartsOneGitForTheKeywordsOfOneCommandAndEachOnce) {
  commitAll();
  const auto gitsFor = [&](const std::string& prototype) {
    writeFile(dir / "v.proto", prototype);
    system.programsRun.clear();
    stamp();
    return system.programsRun.size();
  };
  EXPECT_EQ(gitsFor("${GITHASH}${GITSHORT}${GITDATE}${GITHASH}${3GITSHORT}"), 1U);
  EXPECT_EQ(gitsFor("${GITBRANCH}${GITBRANCH}"), 1U);
  EXPECT_EQ(gitsFor(std::string(everyKeyword) + std::string(everyKeyword)), 5U);
  EXPECT_EQ(gitsFor("${FULLVER}${GITNOTHING}"), 0U);
  // Every git runs with optional locks off, in the revision file's repository, each argument
  // a word of its own. The count waits for the word that the clone is not shallow.
  gitsFor("${GITCOUNT}");
  ASSERT_EQ(system.programsRun.size(), 2U);
  EXPECT_EQ(system.programsRun[1],
            (std::vector<std::string>{"git", "-C", dir.path().string(), "rev-list", "--count", "HEAD", "--"}));
}

TEST_F(GitKeywordsTest, TheCommandsOfThePrototypesGitKeywordsRunTogether) {
  writeFile(dir / "v.proto", "${GITCOUNT}|${GITDESCRIBE}");
  commitAll();
  // The count waits for the description to begin: run in turn, it would meet the time limit.
  putGitFirst(R"(case "$*" in *--count*) while [ ! -e "$0.described" ]; do sleep 0.01; done;; )"
              R"(*describe*) touch "$0.described";; esac; exec "$GIT" "$@")");
  system.faults.programLimits = platform::ProgramLimits{.time = std::chrono::seconds(5), .output = 64 * 1024};
  const std::string shortHash = line({"rev-parse", "--short", "HEAD"});
  EXPECT_EQ(stamp(), "1|" + shortHash);
  EXPECT_EQ(system.programsRun.size(), 4U);  // the count, the description, and what they wait for
  // A name that a define holds asks git nothing, though the prototype names it.
  std::filesystem::remove(tools / "git.described");
  system.programsRun.clear();
  writeFile(dir / "v.proto", "${GITHASH}|${GITCOUNT}|${GITDESCRIBE}");
  EXPECT_EQ(stamp({"-D", "GITDESCRIBE=given", "-DGITCOUNT=7"}), line({"rev-parse", "HEAD"}) + "|7|given");
  EXPECT_EQ(system.programsRun.size(), 1U);
}

TEST_F(GitKeywordsTest, GetGivesGitKeywordsAndAnEmptyLineWhenGitGivesNothing) {
  commitAll();
  EXPECT_EQ(get({"GITCOUNT", "GITDIRTY"}), "1\n0\n");
  EXPECT_EQ(system.errorOutput, "");
  system.faults.programsMissing = true;
  EXPECT_EQ(get({"GITCOUNT", "GITDIRTY"}), "\n\n");
  EXPECT_EQ(system.errorOutput,
            "Keyword GITCOUNT gives nothing: git did not start.\nKeyword GITDIRTY gives nothing: git did not start.\n");
  // With --strict, an error that prints no value.
  EXPECT_EQ(get({"FULLVER", "GITDIRTY"}, {"--strict"}, ReturnCode::failed), "");
  EXPECT_EQ(system.errorOutput, "Error: Keyword GITDIRTY gives nothing: git did not start!\n");
}

TEST_F(GitKeywordsTest, TheRunsOwnWritesLeaveTheTreeCleanAndThePreviewAgrees) {
  // The revision file in a subdirectory, the target at the top named through it, and a second
  // target beside it, with a name that git quotes; paths from the top by the user's configuration.
  std::filesystem::create_directory(dir.path() / "sub");
  revisionPath = dir / "sub/w.rev";
  writeFile(revisionPath, "BUILD=7\nPROTO=" + dir / "v.proto" + "\nTARGET=" + dir / "sub/../v.h" + "\n");
  writeFile(dir / "v.proto", "${GITDESCRIBE}|${GITDIRTY}");
  writeFile(dir / "v.h", "committed");
  writeFile(dir / "v.rc.proto", "${GITDIRTY}");
  const std::string second = dir / "v \"\xc3\xa9\".rc";
  writeFile(second, "committed");
  commitAll();
  ASSERT_TRUE(git({"tag", "v1.0"}));
  ASSERT_TRUE(git({"config", "status.relativePaths", "false"}));
  const std::vector<std::string> raise{"INCBUILD", "--stamp", second + "=" + dir / "v.rc.proto"};
  // The second round finds every file changed by the first.
  for (const char* round : {"first", "second"}) {
    SCOPED_TRACE(round);
    EXPECT_EQ(get({"GITDESCRIBE", "GITDIRTY"}, raise), "v1.0\n0\n");
    EXPECT_EQ(stamp(raise), "v1.0|0");
  }
  EXPECT_NE(readFile(revisionPath)->find("BUILD=9\n"), std::string::npos);
  EXPECT_EQ(readFile(second), "0");
  // Any other change to a tracked file makes the tree dirty, for both.
  writeFile(dir / "v.proto", "${GITDESCRIBE}|${GITDIRTY}\n");
  EXPECT_EQ(get({"GITDESCRIBE", "GITDIRTY"}, raise), "v1.0-dirty\n1\n");
  EXPECT_EQ(stamp(raise), "v1.0-dirty|1\n");
}

TEST_F(GitKeywordsTest, AShallowCloneGivesNoCountAndSaysHowToFetchTheHistory) {
  commitAll();
  writeFile(dir / "v.proto", "${GITCOUNT}|${GITBRANCH}");
  ASSERT_TRUE(git({"commit", "-q", "-a", "-m", "second"}));
  const testing::ScratchDirectory clones;
  const std::string clone = clones / "clone";
  ASSERT_TRUE(git({"clone", "-q", "--depth", "1", "file://" + dir.path().string(), clone}));
  revisionPath = clone + "/v.rev";
  const std::string branch = line({"symbolic-ref", "--short", "HEAD"});
  const std::string told =
      "Placeholder ${GITCOUNT} on line 1 gives nothing: the repository is a shallow clone, which lacks commits that "
      "GITCOUNT counts (git fetch --unshallow fetches them).\n";
  EXPECT_EQ(stamp({}), "|" + branch);
  EXPECT_TRUE(system.output.ends_with(told)) << system.output;
  stamp({"--strict"}, ReturnCode::failed);
  EXPECT_TRUE(system.output.ends_with("Error: " + told.substr(0, told.size() - 2) + "!\n")) << system.output;
  // A line of the revision file stands in, and nothing is told.
  writeFile(revisionPath, *readFile(revisionPath) + "GITCOUNT=41\n");
  EXPECT_EQ(stamp({"--strict"}), "41|" + branch);
  EXPECT_EQ(system.output.find("Placeholder"), std::string::npos);
}

TEST_F(GitKeywordsTest, GitAsksTheRevisionFilesRepositoryWithOptionalLocksOff) {
  commitAll();
  const std::string expected = stamp();
  // Another repository, and the variables that would point git at it or elsewhere.
  const testing::ScratchDirectory other;
  ASSERT_TRUE(git({"init", "-q", other.path().string()}));
  writeFile(other / "f", "f");
  ASSERT_TRUE(git({"-C", other.path().string(), "add", "f"}));
  ASSERT_TRUE(git({"-C", other.path().string(), "commit", "-q", "-m", "other"}));
  // A file whose stat no longer matches the index: a git status that may write refreshes it.
  std::filesystem::last_write_time(dir.path() / "v.proto", std::filesystem::file_time_type::clock::now());
  const auto index = dir.path() / ".git/index";
  const auto indexTime = std::filesystem::last_write_time(index);
  putGitFirst(R"(env >> "$0.log"; echo >> "$0.log"; exec "$GIT" "$@")");
  const std::vector<std::vector<std::string>> environments{
      {"GIT_DIR=" + other / ".git"},
      {"GIT_DIR=.git/nowhere"},
      {"GIT_WORK_TREE=" + other.path().string(), "GIT_INDEX_FILE=" + other / ".git/index",
       "GIT_OBJECT_DIRECTORY=" + other / ".git/objects"},
      {"GIT_CONFIG_PARAMETERS='core.abbrev=20'", "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=core.abbrev",
       "GIT_CONFIG_VALUE_0=30"},
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.front());
    for (const std::string& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
    EXPECT_EQ(stamp(), expected);
    for (const std::string& variable : environment) ::unsetenv(variable.substr(0, variable.find('=')).c_str());
  }
  EXPECT_EQ(std::filesystem::last_write_time(index), indexTime);
  const std::string log = readFile(tools / "git.log").value_or("");
  std::size_t runs = 0;
  for (std::size_t at = 0; (at = log.find("\n\n", at)) != std::string::npos; ++at) ++runs;
  ASSERT_GT(runs, 0U);
  std::size_t lockFree = 0;
  for (std::size_t at = 0; (at = log.find("\nGIT_OPTIONAL_LOCKS=0\n", at)) != std::string::npos; ++at) ++lockFree;
  EXPECT_EQ(lockFree, runs);
  for (const char* variable : {"GIT_DIR=", "GIT_WORK_TREE=", "GIT_INDEX_FILE=", "GIT_OBJECT_DIRECTORY=",
                               "GIT_CONFIG_PARAMETERS=", "GIT_CONFIG_COUNT="}) {
    EXPECT_EQ(log.find(std::string("\n") + variable), std::string::npos) << variable;
  }
}

TEST_F(GitKeywordsTest, ATrackedFileNamedHeadIsNoRevision) {
  writeFile(dir / "HEAD", "a file");
  writeFile(dir / "v.proto", "${GITHASH}|${GITCOUNT}");
  commitAll();
  EXPECT_EQ(stamp(), line({"rev-parse", "HEAD"}) + "|1");
}

// Where the process's own standard error goes while it lives: a file, read by text().
class CapturedStandardError {
 public:
  CapturedStandardError() : saved_(::dup(STDERR_FILENO)) {
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~CapturedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;

  std::string text() const { return readFile(path_).value_or("(none)"); }

 private:
  testing::ScratchDirectory dir_;
  std::string path_ = dir_ / "stderr";
  int saved_;
};

TEST_F(GitKeywordsTest, GitsOwnMessagesNeverReachTheRunsAndVerboseGetSaysWhy) {
  {
    const CapturedStandardError captured;
    // Outside a repository, git says so on its standard error.
    EXPECT_EQ(get({"GITHASH"}, {"VERBOSE"}), "\n");
    EXPECT_EQ(captured.text(), "");
  }
  const std::string why = "no repository that git trusts holds the revision file";
  EXPECT_NE(system.errorOutput.find("Keyword GITHASH gives nothing: " + why + ".\n"), std::string::npos)
      << system.errorOutput;
  EXPECT_NE(system.errorOutput.find("Git gives no keywords: " + why + ".\n"), std::string::npos) << system.errorOutput;
  commitAll();
  putGitFirst(R"(echo "noise from git" >&2; exec "$GIT" "$@")");
  const CapturedStandardError captured;
  EXPECT_NE(stamp().substr(0, 3), "|||");
  EXPECT_EQ(captured.text(), "");
}

TEST_F(GitKeywordsTest, AGitPastALimitGivesNothingAndTheRunGoesOn) {
  commitAll();
  system.faults.programLimits = platform::ProgramLimits{.time = std::chrono::milliseconds(300), .output = 1000};
  // The second target's prototype is read after the first one's commands ran: the branch's
  // command would start then.
  writeFile(dir / "v.proto", "${GITHASH}|");
  writeFile(dir / "w.proto", "${GITBRANCH}");
  struct Case {
    const char* script;
    std::string why;
    std::size_t gitsStarted;  // one that did not end in time is the last
  };
  const Case cases[] = {
      {"exec sleep 60", "git did not end within 5 seconds", 1},
      {"exec yes", "git printed more than 64 KiB", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    putGitFirst(c.script);
    system.programsRun.clear();
    EXPECT_EQ(stamp({"VERBOSE", "--stamp", dir / "w.h=" + dir / "w.proto"}), "|");
    EXPECT_EQ(readFile(dir / "w.h"), "from-file");
    EXPECT_NE(system.output.find("Git gives no keywords: " + c.why + ".\n"), std::string::npos) << system.output;
    EXPECT_EQ(system.programsRun.size(), c.gitsStarted);
  }
}

TEST_F(GitKeywordsTest, AStatusCutAtTheLimitTellsADirtyTreeByItsWholeRecords) {
  writeFile(dir / "v.proto", "${GITDIRTY}");
  for (int i = 0; i < 20; ++i) writeFile(dir / ("file" + std::to_string(i)), "committed");
  commitAll();
  stamp({"INCBUILD"});  // the run's own change to the revision file
  system.faults.programLimits = platform::ProgramLimits{.time = std::chrono::seconds(30), .output = 150};
  EXPECT_EQ(stamp(), "");  // a cut listing of the run's own files tells nothing
  EXPECT_NE(system.output.find("Git gives no keywords: git printed more than 64 KiB.\n"), std::string::npos)
      << system.output;
  for (int i = 0; i < 20; ++i) writeFile(dir / ("file" + std::to_string(i)), "changed");
  system.faults.programLimits->output = 1000;
  EXPECT_EQ(stamp(), "1");
}

TEST(GitKeywordDirectory, IsTheRevisionFilesOwnAndNeverEmpty) {
  EXPECT_EQ(directoryOf("v.rev"), ".");
  EXPECT_EQ(directoryOf("a/b/v.rev"), "a/b");
  // Cutting at the last slash alone would leave nothing here, so the root keeps its slash.
  EXPECT_EQ(directoryOf("/v.rev"), "/");
  EXPECT_EQ(directoryOf("--dir/v.rev"), "--dir");  // -C takes it as its value
}

}  // namespace
}  // namespace quillet
