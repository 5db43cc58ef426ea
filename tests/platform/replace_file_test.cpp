#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/replace_file_cases.h"
#include "support/files.h"
#include "support/test_system.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using quillet::testing::Faults;
using quillet::testing::filesIn;
using quillet::testing::identityOf;
using quillet::testing::readFile;
using quillet::testing::ScratchDirectory;
using quillet::testing::TestSystem;
using quillet::testing::writeFile;

// Each way in which this system makes a new file, held to the same promises.
struct WayOfMaking {
  const char* name;
  NativeOptions options;
};

std::vector<WayOfMaking> waysOfMaking() {
#ifdef _WIN32
  return {{"as Windows makes them", {}}};
#else
  // A named new file is under its name by the flush and the rename, and must go with a failure.
  ReplacementOptions named;
  named.naming = Naming::named;
  return {{"unnamed where possible", {}}, {"named", std::move(named)}};
#endif
}

TEST_F(ReplaceFile, CreatesAFileThatDoesNotExist) {
  const std::string path = scratch / "version.h";
  EXPECT_EQ(outcomeName(replace(path)), "replaced");
  EXPECT_EQ(readFile(path), newContent);
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.h"});
}

// The faults strike the real steps, so that what the steps before them did must be undone.
TEST_F(ReplaceFile, EveryFailureLeavesTheOldFileAsItWas) {
  struct Row {
    const char* fault;
    bool Faults::*flag;
    const char* outcome;
  };
  const Row rows[] = {
      {"mayNotWrite", &Faults::mayNotWrite, "notOpened"},
      {"writeFails", &Faults::writeFails, "notWritten"},
      {"flushFails", &Faults::flushFails, "notWritten"},
      {"renameFails", &Faults::renameFails, "notWritten"},
  };
  const std::string path = scratch / "version.rev";
  writeFile(path, oldContent);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::perms permissions = fs::status(path).permissions();
  const auto identity = identityOf(path);
  for (WayOfMaking& way : waysOfMaking()) {
    TestSystem faulty(std::move(way.options));
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << row.fault << ", " << way.name);
      faulty.faults = {};
      faulty.faults.*row.flag = true;
      EXPECT_EQ(outcomeName(replaceFile(faulty, path, newContent)), row.outcome);
      EXPECT_EQ(readFile(path), oldContent);
      EXPECT_EQ(fs::status(path).permissions(), permissions);
      EXPECT_EQ(identityOf(path), identity);
      EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.rev"});
    }
  }
}

TEST_F(ReplaceFile, AFailedWriteOfANewFileLeavesNoFile) {
  const std::string path = scratch / "version.h";
  for (WayOfMaking& way : waysOfMaking()) {
    TestSystem faulty(std::move(way.options));
    for (const auto flag : {&Faults::mayNotWrite, &Faults::writeFails, &Faults::flushFails, &Faults::renameFails}) {
      SCOPED_TRACE(way.name);
      faulty.faults = {};
      faulty.faults.*flag = true;
      EXPECT_NE(outcomeName(replaceFile(faulty, path, newContent)), "replaced");
      EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{});
    }
  }
}

TEST_F(ReplaceFile, AMissingDirectoryIsNotOpened) {
  EXPECT_EQ(outcomeName(replace(scratch / "missing/version.h")), "notOpened");
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{});
}

TEST_F(ReplaceFile, ContentWrittenInPiecesTakesEffectOnlyAtCommit) {
  const std::string path = scratch / "version.h";
  writeFile(path, oldContent);
  {
    FileReplacement replacement(system, path);
    ASSERT_TRUE(replacement.opened());
    replacement.write("#define A 1\n");
    replacement.write("");
    replacement.write("#define B 2\n");
    EXPECT_EQ(readFile(path), oldContent);
    EXPECT_EQ(outcomeName(replacement.commit()), "replaced");
  }
  EXPECT_EQ(readFile(path), "#define A 1\n#define B 2\n");

  writeFile(path, oldContent);
  {
    FileReplacement abandoned(system, path);
    abandoned.write("half");
  }
  EXPECT_EQ(readFile(path), oldContent);
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.h"});

  {
    FileReplacement failing(system, path);
    failing.write("first piece\n");
    system.faults.writeFails = true;
    failing.write("second piece\n");
    system.faults.writeFails = false;
    failing.write("third piece\n");  // a failure is not forgotten
    EXPECT_EQ(outcomeName(failing.commit()), "notWritten");
  }
  EXPECT_EQ(readFile(path), oldContent);
  EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"version.h"});

  system.faults.mayNotWrite = true;
  FileReplacement refused(system, path);
  EXPECT_FALSE(refused.opened());
  refused.write("x");
  EXPECT_EQ(outcomeName(refused.commit()), "notOpened");
  EXPECT_EQ(readFile(path), oldContent);
}

// A build tool that compares times rebuilds nothing when the content is the same.
TEST_F(ReplaceFile, TheSameContentLeavesTheFileUntouched) {
  const std::string path = scratch / "version.h";
  writeFile(path, newContent);
  const fs::file_time_type past = fs::last_write_time(path) - std::chrono::hours(24 * 365);
  fs::last_write_time(path, past);
  const auto identity = identityOf(path);

  {
    FileReplacement same(system, path);
    ASSERT_TRUE(same.comparable());
    EXPECT_TRUE(same.match(newContent.substr(0, 5)));
    EXPECT_TRUE(same.match(newContent.substr(5)));
    EXPECT_TRUE(same.matchedWhole());
    EXPECT_EQ(outcomeName(same.commit()), "unchanged");
  }
  EXPECT_EQ(identityOf(path), identity);
  EXPECT_EQ(fs::last_write_time(path), past);

  // The same size, another byte; a longer content that begins with the old one; and a shorter
  // one with which the old one begins: none matches whole, and each is then written.
  for (const std::string& content : {newContent.substr(0, newContent.size() - 2) + "9\n", newContent + "x",
                                     newContent.substr(0, newContent.size() - 1)}) {
    const auto before = identityOf(path);
    {
      FileReplacement changed(system, path);
      changed.match(content);
      EXPECT_FALSE(changed.matchedWhole()) << content;
      changed.write(content);
      EXPECT_EQ(outcomeName(changed.commit()), "replaced");
    }
    EXPECT_EQ(readFile(path), content);
    EXPECT_NE(identityOf(path), before);
  }

  // Nothing to compare with: a file not made yet.
  EXPECT_FALSE(FileReplacement(system, scratch / "new.h").comparable());
}

// The locked file is replaced only while the path still holds it, of one name: a file renamed
// over it, or a hard link made to it, just before the rename keeps it from being replaced, and
// what is there stays as it is.
TEST(ReplaceLockedFile, AFileSwappedInOrLinkedJustBeforeTheRenameIsLeftAsItIs) {
  const std::string swappedIn = "BUILD=500\n";
  struct Row {
    const char* change;
    std::function<bool(const std::string& path, const std::string& other)> make;  // false: cannot be here
    std::string contentAfter;                                                     // under the path
    std::set<std::string> filesAfter;
  };
  const Row rows[] = {
      {"another file renamed over it",
       [](const std::string& path, const std::string& other) { return testing::renameWhileOpen(other, path); },
       swappedIn,
       {"v.rev"}},
      {"a hard link made to it",
       [](const std::string& path, const std::string& other) {
         fs::remove(other);
         fs::create_hard_link(path, other);
         return true;
       },
       oldContent,
       {"v.rev", "other.rev"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    ScratchDirectory scratch;
    const std::string path = scratch / "v.rev";
    const std::string other = scratch / "other.rev";
    writeFile(path, oldContent);
    writeFile(other, swappedIn);
    TestSystem system;
    bool made = false;
    system.atRename = [&](const std::string&) { made = row.make(path, other); };
    const auto locked = system.OpenLocked(path, LockMode::forWriting, {});
    ASSERT_TRUE(locked);
    const ReplaceOutcome outcome = [&] {
      FileReplacement replacement(*locked);
      replacement.write(newContent);
      return replacement.commit();
    }();
    if (!made) {
      ::testing::Test::RecordProperty(std::string("not tried: ") + row.change, testing::openFilesStayPut);
      continue;
    }
    EXPECT_EQ(outcomeName(outcome), "notWritten");
    EXPECT_EQ(readFile(path), row.contentAfter);
    EXPECT_EQ(filesIn(scratch.path()), row.filesAfter);
  }
}

}  // namespace
}  // namespace quillet::platform
