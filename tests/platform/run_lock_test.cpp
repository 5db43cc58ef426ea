// Whole runs on one revision file at the same time, each in a process with a system of its own
// (a classic record lock excludes processes, not threads), ordered by a hook in the seam.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/quillet.h"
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

}  // namespace
}  // namespace quillet
