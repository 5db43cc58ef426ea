// Whole runs on one revision file at the same time, each in a thread with a system of its own,
// ordered by a hook in the seam.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "run/quillet.h"
#include "support/test_system.h"

namespace quillet {
namespace {

using testing::readFile;
using testing::writeFile;

ReturnCode runWith(platform::System& system, const std::vector<std::string>& words) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  return runQuillet(system, views);
}

// Run A is held at its target's flush, after it has put its new revision file in place; run B,
// started then, opens that new file and must wait until A has ended, so that the last target
// written is the one that matches the revision file.
TEST(RunLock, ARunWaitsForTheRunBeforeItUntilThatRunsTargetIsWritten) {
  const testing::ScratchDirectory dir;
  const std::string revisionPath = dir / "v.rev";
  const std::string targetPath = dir / "v.h";
  writeFile(revisionPath, "VERSION=1\nREVISION=0\nBUILD=10\nPROTO=" + (dir / "v.proto") + "\nTARGET=" + targetPath + "\n");
  writeFile(dir / "v.proto", "#define BUILD ${BUILD}\n");

  testing::TestSystem first;
  testing::TestSystem second;
  std::promise<void> firstAtFlush;
  std::promise<void> letFirstGo;
  first.atCommit = [&, go = letFirstGo.get_future().share()](const std::string& path) {
    if (path != targetPath) return;
    firstAtFlush.set_value();
    go.wait();
  };
  std::atomic<bool> secondDone = false;
  ReturnCode firstCode{};
  ReturnCode secondCode{};
  std::jthread firstRun([&] { firstCode = runWith(first, {revisionPath, "INCBUILD"}); });
  firstAtFlush.get_future().wait();
  ASSERT_NE(readFile(revisionPath).value_or("").find("BUILD=11\n"), std::string::npos) << "not yet written back";
  std::jthread secondRun([&] {
    secondCode = runWith(second, {revisionPath, "INCBUILD"});
    secondDone = true;
  });

  EXPECT_TRUE(testing::waitForLockWaiter(revisionPath, [&] { return secondDone.load(); }))
      << "the second run did not wait for the first";
  letFirstGo.set_value();
  firstRun.join();
  secondRun.join();

  EXPECT_EQ(firstCode, ReturnCode::done) << first.output;
  EXPECT_EQ(secondCode, ReturnCode::done) << second.output;
  EXPECT_NE(readFile(revisionPath).value_or("").find("BUILD=12\n"), std::string::npos);
  EXPECT_EQ(readFile(targetPath), "#define BUILD 12\n");
}

}  // namespace
}  // namespace quillet
