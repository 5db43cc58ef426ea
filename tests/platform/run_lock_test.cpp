// Whole runs on one revision file at the same time, each in a process with a system of its own
// (a classic record lock excludes processes, not threads), ordered by a hook in the seam.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/quillet.h"
#include "support/files.h"
#include "support/forked_call.h"
#include "support/test_system.h"

namespace quillet {
namespace {

using testing::readFile;
using testing::writeFile;

int runWith(platform::System& system, const std::vector<std::string>& words) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  return static_cast<int>(runQuillet(system, views));
}

// Run A is held at its target's flush, after it has put its new revision file in place; run B,
// started then, opens that new file and must wait until A has ended, so that the last target
// written is the one that matches the revision file.
TEST(RunLock, ARunWaitsForTheRunBeforeItUntilThatRunsTargetIsWritten) {
  const testing::ScratchDirectory dir;
  const std::string revisionPath = dir / "v.rev";
  const std::string targetPath = dir / "v.h";
  writeFile(revisionPath,
            "VERSION=1\nREVISION=0\nBUILD=10\nPROTO=" + (dir / "v.proto") + "\nTARGET=" + targetPath + "\n");
  writeFile(dir / "v.proto", "#define BUILD ${BUILD}\n");

  testing::ProcessSignal firstAtFlush;
  testing::ProcessSignal letFirstGo;
  testing::ProcessSignal startSecond;
  // Both are started before either holds a lock, so that neither inherits one.
  testing::ForkedCall firstRun([&] {
    testing::TestSystem first;
    first.atCommit = [&](const std::string& path) {
      if (path != targetPath) return;
      firstAtFlush.raise();
      letFirstGo.wait();
    };
    return runWith(first, {revisionPath, "INCBUILD"});
  });
  testing::ForkedCall secondRun([&] {
    testing::TestSystem second;
    return startSecond.wait() ? runWith(second, {revisionPath, "INCBUILD"}) : 98;
  });

  ASSERT_TRUE(firstAtFlush.wait()) << "the first run did not reach its target's flush";
  ASSERT_NE(readFile(revisionPath).value_or("").find("BUILD=11\n"), std::string::npos) << "not yet written back";
  startSecond.raise();
  EXPECT_TRUE(testing::waitForLockWaiter(revisionPath, [&] { return secondRun.finished(); }))
      << "the second run did not wait for the first";
  letFirstGo.raise();

  EXPECT_EQ(firstRun.wait(), static_cast<int>(ReturnCode::done));
  EXPECT_EQ(secondRun.wait(), static_cast<int>(ReturnCode::done));
  EXPECT_NE(readFile(revisionPath).value_or("").find("BUILD=12\n"), std::string::npos);
  EXPECT_EQ(readFile(targetPath), "#define BUILD 12\n");
}

// Whether this process holds a descriptor of `path`'s file that is open for writing: closing one
// is what a watcher (inotify's CLOSE_WRITE) sees as a change.
bool openForWritingHere(const std::string& path) {
  const auto file = testing::identityOf(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    if (testing::identityOf(entry.path().string()) != file) continue;  // stat follows the descriptor
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("flags:") && (std::stoi(line.substr(6), nullptr, 8) & O_ACCMODE) != O_RDONLY) return true;
    }
  }
  return false;
}

// A run that raises nothing only reads the revision file: open for reading alone, locked shared,
// as --get reads it, so that a watcher sees no write and other readers are not held back; a
// raising run and one that adds a missing counter (and writes it back) hold it exclusively. Seen
// at the target's commit, while the run holds what it holds to its end.
TEST(RunLock, ARunThatRaisesNothingHoldsTheRevisionFileSharedAndOpenForReadingOnly) {
  struct Row {
    const char* what;
    std::string counters;
    std::vector<std::string> switches;
    bool exclusive;
  };
  const Row rows[] = {
      {"no raise", "VERSION=1\nREVISION=0\nBUILD=10\n", {}, false},
      {"a raise", "VERSION=1\nREVISION=0\nBUILD=10\n", {"INCBUILD"}, true},
      {"no raise, a counter missing", "VERSION=1\nREVISION=0\n", {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const testing::ScratchDirectory dir;
    const std::string revisionPath = dir / "v.rev";
    const std::string targetPath = dir / "v.h";
    writeFile(revisionPath, row.counters + "PROTO=" + (dir / "v.proto") + "\nTARGET=" + targetPath + "\n");
    writeFile(dir / "v.proto", "#define BUILD ${BUILD}\n");
    testing::TestSystem system;
    bool seen = false;
    system.atCommit = [&](const std::string& path) {
      if (path != targetPath) return;
      seen = true;
      EXPECT_TRUE(testing::lockedElsewhere(revisionPath, F_WRLCK)) << "not locked";
      EXPECT_EQ(testing::lockedElsewhere(revisionPath, F_RDLCK), row.exclusive);
      EXPECT_EQ(openForWritingHere(revisionPath), row.exclusive);
    };
    std::vector<std::string> words{revisionPath};
    words.insert(words.end(), row.switches.begin(), row.switches.end());
    EXPECT_EQ(runWith(system, words), static_cast<int>(ReturnCode::done)) << system.output;
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace quillet
