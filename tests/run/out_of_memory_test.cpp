// Memory that runs out in the global allocator, which the banner, the usage, the messages and the
// platform layer use beside the run's memory resource. This program replaces the global
// operator new so that a test can make the n-th allocation fail, wherever it happens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "run/banner.h"
#include "run/quillet.h"
#include "support/files.h"
#include "support/test_system.h"

namespace {

// Negative: allocations never fail. Only the test's own thread allocates while it is set.
long globalAllocationsLeft = -1;

}  // namespace

// The global allocator's three parts, replaced together: new takes from malloc, so the deletes
// give back to free.
void* operator new(std::size_t size) {
  if (globalAllocationsLeft == 0) throw std::bad_alloc();
  if (globalAllocationsLeft > 0) --globalAllocationsLeft;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

const std::string outOfMemory = "Error: Out of Memory!\n";

class GlobalMemoryRunsOut : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(revisionPath, revisionFile);
    writeFile(protoPath, "#define VERSION \"${FULLVER}\"\n");
    writeFile(targetPath, "old target");
  }

  // The run with memory running out after `allocations` allocations of the global allocator.
  ReturnCode runWith(std::size_t allocations, const std::vector<std::string_view>& words) {
    system.output.clear();
    system.output.reserve(1 << 16);  // so that capturing the output takes no memory
    globalAllocationsLeft = static_cast<long>(allocations);
    const ReturnCode code = runQuillet(system, words);
    globalAllocationsLeft = -1;
    return code;
  }

  testing::ScratchDirectory dir;
  const std::string revisionPath = dir / "version.rev";
  const std::string protoPath = dir / "version.proto";
  const std::string targetPath = dir / "version.h";
  const std::string revisionFile =
      "VERSION=1\nREVISION=4\nBUILD=77\nPROTO=" + protoPath + "\nTARGET=" + targetPath + "\n";
  testing::TestSystem system;
};

// Out of memory while the banner or the usage is made: the message alone, or after the banner.
TEST_F(GlobalMemoryRunsOut, WhileTheBannerOrTheUsageIsMade) {
  const std::vector<std::string_view> help{"--help"};
  for (std::size_t allocations = 0;; ++allocations) {
    SCOPED_TRACE("memory runs out after " + std::to_string(allocations) + " allocations");
    const ReturnCode code = runWith(allocations, help);
    if (code == ReturnCode::done) {
      EXPECT_EQ(system.output, banner(ansiStyle) + quillet::help());
      break;
    }
    ASSERT_EQ(code, ReturnCode::failed);
    ASSERT_TRUE(system.output == outOfMemory || system.output == banner(ansiStyle) + outOfMemory) << system.output;
  }
}

// Out of memory at any allocation of a whole run: the message, return code 10, and neither file
// changed (the revision file only once written back whole) nor a temporary file left.
TEST_F(GlobalMemoryRunsOut, AnywhereInARun) {
  const std::vector<std::string_view> words{revisionPath, "INCBUILD", "VERBOSE"};
  std::vector<std::size_t> leftTemporaries;  // the allocations after which a temporary file stayed
  for (std::size_t allocations = 0;; ++allocations) {
    SCOPED_TRACE("memory runs out after " + std::to_string(allocations) + " allocations");
    const ReturnCode code = runWith(allocations, words);
    if (code == ReturnCode::done) break;
    ASSERT_EQ(code, ReturnCode::failed);
    ASSERT_TRUE(system.output.ends_with(outOfMemory)) << system.output;
    if (readFile(revisionPath) != revisionFile) {
      ASSERT_NE(readFile(revisionPath)->find("BUILD=78\n"), std::string::npos);
      writeFile(revisionPath, revisionFile);
    }
    ASSERT_EQ(readFile(targetPath), "old target");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const fs::path file = entry.path();
      if (file == revisionPath || file == protoPath || file == targetPath) continue;
      leftTemporaries.push_back(allocations);
      fs::remove(file);
    }
  }
  EXPECT_EQ(readFile(targetPath), "#define VERSION \"1.4.78\"\n");
  EXPECT_TRUE(leftTemporaries.empty()) << "a temporary file stayed behind when memory ran out after "
                                       << ::testing::PrintToString(leftTemporaries) << " allocations";
}

}  // namespace
}  // namespace quillet
