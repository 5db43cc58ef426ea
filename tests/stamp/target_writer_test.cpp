/*
 * Checks that a target file ends up holding the expansion of a prototype, and that a failure on
 * the way leaves the earlier target and its directory as they were. The fixture writes a prototype
 * file, opens it as a Prototype and runs a TargetWriter in two steps: expand() takes in the
 * prototype, then commit() settles the target and gives its byte count. Errors in the text or the
 * target surface only at commit(), while read errors surface in the first step. Tests set faults
 * or an allocation limit on the shared test system beforehand, then look at the failure code, the
 * target's bytes and the number of files left in the directory.
 */
#include "stamp/target_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <string>

#include "failure.h"
#include "stamp/placeholder_expansion.h"
#include "stamp/prototype.h"
#include "support/files.h"
#include "support/test_system.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class TargetWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value has six characters, which the byte counts below rest on: "${FULLVER}" gives 6
    // bytes, and 7 with a newline.
    list.addKeyword("FULLVER", "1.4.78", EntryKind::derived);
    target = dir / "version.h";
  }

  // Both steps of the writer, as a run takes them.
  std::size_t writeTarget(Prototype& prototype) {
    // The writer is local, so it is already destroyed, on success or by an exception, when a test
    // counts the files in the directory.
    TargetWriter writer(system, list, target);
    writer.expand(prototype);
    return writer.commit().bytes;
  }

  // Writes the target from a prototype file that holds `prototypeText`.
  std::size_t write(std::string_view prototypeText) {
    testing::writeFile(prototypePath, prototypeText);
    Prototype prototype(system, prototypePath);
    return writeTarget(prototype);
  }

  // The failure that writing the target throws, if any.
  std::optional<Failure> failureOf(std::string_view prototypeText) {
    // Only a Failure is turned into a value. Any other exception, such as std::bad_alloc, passes
    // through and fails the test that called.
    try {
      write(prototypeText);
    } catch (const Failure& failure) {
      return failure;
    }
    return std::nullopt;
  }

  // The files beside the target: the prototype and the target, and no temporary file left over.
  std::size_t filesInDir() const {
    // The empty braces make a default directory_iterator, which is the end of the listing, so the
    // distance is the number of entries.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path()), {}));
  }

  // Members are built in this order and destroyed in reverse: the directory must exist before
  // prototypePath is formed from it, and the system before the list that uses its memory.
  testing::ScratchDirectory dir;
  const std::string prototypePath = dir / "version.h.proto";
  testing::TestSystem system;
  KeywordList list{system.memory};
  std::string target;
  // The line ending and the NUL byte would show a target that was altered as text or cut at a NUL.
  // The s suffix is needed, since a plain literal would end at that NUL.
  const std::string old = "old target\r\n\0kept"s;
};

TEST_F(TargetWriterTest, WritesTheExpansionAndReturnsItsSize) {
  const std::string expected = "#define V \"1.4.78\"\n";
  EXPECT_EQ(write("#define V \"${FULLVER}\"\n"), expected.size());
  EXPECT_EQ(testing::readFile(target), expected);
  // An existing target is replaced whole, and keeps its permission bits.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The new text is shorter than the one before it, so a target overwritten without being cut
  // would still show the old tail.
  EXPECT_EQ(write("${FULLVER}"), 6u);
  EXPECT_EQ(testing::readFile(target), "1.4.78");
  EXPECT_EQ(filesInDir(), 2u);
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no permission bits; WindowsSystemTest checks that the attributes are kept";
#else
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

TEST_F(TargetWriterTest, LargeExpansionIsWrittenWholeAndInOrder) {
  list.append("LONG", std::string(300000, 'L'));
  std::string prototype;
  // The numbered lines make a lost, repeated or swapped piece visible in the comparison, which a
  // run of equal text would hide.
  for (int i = 0; i < 20000; ++i) prototype += "line " + std::to_string(i) + " ${FULLVER} ${-8FULLVER}|\n";
  prototype += "${LONG}$ {FULLVER}" + std::string(200000, 'p') + "${NOPE}end";
  // The expected text comes from expanding the same prototype in one call, so this test checks
  // that the writer agrees with expandPrototype, not the expansion rules themselves.
  const std::string expected(expandPrototype(prototype, list, system.memory));
  ASSERT_GT(expected.size(), prototype.size());
  EXPECT_EQ(write(prototype), expected.size());
  EXPECT_EQ(testing::readFile(target), expected);
}

// An existing target is compared before anything is written: one that stays the same keeps its
// file, and one that differs anywhere, however far into a prototype of many pieces, gets the
// whole expansion, from a prototype that can be read again or not.
TEST_F(TargetWriterTest, AnExistingTargetIsComparedFirstAndWrittenOnlyWhenItDiffers) {
  std::string large;
  for (int i = 0; large.size() < 600000; ++i) large += "line " + std::to_string(i) + " ${FULLVER}\n";
  for (const std::string& prototypeText : {"v=${FULLVER};\n"s, large}) {
    testing::writeFile(prototypePath, prototypeText);
    const std::string expected(expandPrototype(prototypeText, list, system.memory));
    // Swaps one byte and keeps the length, so only a comparison of content can tell the
    // difference. Neither expansion contains '#': the short one is "v=1.4.78;" and a newline, so
    // its first byte changes from 'v' and its last from the newline.
    const auto withByte = [&](std::size_t at) { return expected.substr(0, at) + '#' + expected.substr(at + 1); };
    struct Row {
      const char* old;
      std::string content;
    };
    const Row rows[] = {
        {"the same", expected},
        {"another first byte", withByte(0)},
        {"another last byte", withByte(expected.size() - 1)},
        {"one byte longer", expected + "x"},
        {"one byte shorter", expected.substr(0, expected.size() - 1)},
        {"empty", ""},
    };
    for (const bool seekable : {true, false}) {
      for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.old) + (seekable ? "" : ", prototype not seekable") + ", prototype of " +
                     std::to_string(prototypeText.size()) + " bytes");
        testing::writeFile(target, row.content);
        const auto before = fs::last_write_time(target);
        const auto oldFile = testing::identityOf(target);
        ASSERT_TRUE(oldFile);
        // Set before the prototype is opened, and assigned on each pass, so that the value of the
        // pass before does not linger.
        system.faults.seekFails = !seekable;
        Prototype prototype(system, prototypePath);
        TargetWriter writer(system, list, target);
        EXPECT_EQ(writer.expand(prototype), static_cast<std::int64_t>(prototypeText.size()));
        EXPECT_EQ(writer.commit().bytes, expected.size());
        EXPECT_EQ(testing::readFile(target), expected);
        // Both signs are needed: a new file put in the old one's place changes the identity, while
        // a write into the same file changes its time.
        const bool kept = testing::identityOf(target) == oldFile && fs::last_write_time(target) == before;
        // Compared no further than its first piece, a prototype that cannot be read again may
        // have its target written although it stays the same.
        if (seekable || row.content != expected) {
          EXPECT_EQ(kept, row.content == expected);
        }
        EXPECT_EQ(filesInDir(), 2u);
      }
    }
  }
}

TEST_F(TargetWriterTest, EmptyExpansionWritesAnEmptyTarget) {
  testing::writeFile(target, old);
  // The list has no keyword NOPE, and such a placeholder expands to nothing. Zero bytes is a valid
  // result that must still empty the old target.
  EXPECT_EQ(write("${NOPE}"), 0u);
  EXPECT_EQ(testing::readFile(target), "");
}

TEST_F(TargetWriterTest, PrototypeMayBeItsOwnTarget) {
  // Long enough to be read in several pieces while its replacement is being written.
  std::string content, expected;
  // Each line shrinks from 12 bytes to 8, so the prototype has 360000 bytes and the result 240000.
  // Were the target emptied before the prototype had been read to its end, the rest of the input
  // would be lost.
  for (int i = 0; i < 30000; ++i) {
    content += "v${FULLVER}\n";
    expected += "v1.4.78\n";
  }
  testing::writeFile(target, content);
  Prototype prototype(system, target);
  EXPECT_EQ(writeTarget(prototype), expected.size());
  EXPECT_EQ(testing::readFile(target), expected);
}

TEST_F(TargetWriterTest, SymbolicLinkIsFollowed) {
  const std::string real = dir / "real.h";
  testing::writeFile(real, old);
  if (!testing::createSymlink(real, target)) GTEST_SKIP() << testing::noSymbolicLinks;
  // The link must survive and the file behind it change: replacing the target's own path would
  // turn the link into a plain file and leave real.h with its old bytes.
  write("${FULLVER}");
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(testing::readFile(real), "1.4.78");
}

TEST_F(TargetWriterTest, MissingDirectoryIsNotOpened) {
  target = dir / "missing/version.h";
  const auto failure = failureOf("${FULLVER}");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), failure::ETAR);
  EXPECT_EQ(failure->subject(), target);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(TargetWriterTest, FailuresLeaveAnExistingTargetAsItWas) {
  struct Row {
    const char* fault;
    // A pointer to a member lets each row name the one switch it sets. The faults are cleared
    // before every row, so that a code can come from that switch alone.
    bool testing::Faults::*flag;
    FailureCode code;
  };
  const Row rows[] = {
      {"mayNotWrite", &testing::Faults::mayNotWrite, failure::ETAR},
      {"writeFails", &testing::Faults::writeFails, failure::WTAR},
      {"flushFails", &testing::Faults::flushFails, failure::WTAR},
      {"renameFails", &testing::Faults::renameFails, failure::WTAR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    testing::writeFile(target, old);
    system.faults = {};
    system.faults.*row.flag = true;
    // Over a megabyte of output. The flush and rename faults strike after writing has gone on for
    // a while, so the half-finished work has to be removed for the count of two files to hold.
    const auto failure = failureOf("${FULLVER}" + std::string(1 << 20, 'p'));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), row.code);
    EXPECT_EQ(failure->subject(), target);
    EXPECT_EQ(testing::readFile(target), old);
    EXPECT_EQ(filesInDir(), 2u);
  }
}

TEST_F(TargetWriterTest, FailedPrototypeReadLeavesAnExistingTargetAsItWas) {
  // Past the first pieces, so that a part of the expansion has gone out when the read fails.
  std::string prototype;
  while (prototype.size() < 1000000) prototype += "${FULLVER} ";
  testing::writeFile(target, old);
  testing::writeFile(prototypePath, prototype);
  // About half of the million bytes can be read before the fault. The failure has to name the
  // prototype, not the target, although output may be under way.
  system.faults.readFailsAfter = 500000;
  std::optional<Failure> failure;
  try {
    Prototype opened(system, prototypePath);
    writeTarget(opened);
  } catch (const Failure& caught) {
    failure = caught;
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), failure::RPRO);
  EXPECT_EQ(failure->subject(), prototypePath);
  EXPECT_EQ(testing::readFile(target), old);
  EXPECT_EQ(filesInDir(), 2u);
}

// Each failure is told under its step, as if the prototype were read whole before the target
// opened: reading fails first, then the expansion, then the target's opening and writing.
TEST_F(TargetWriterTest, FailuresComeInTheOrderOfTheSteps) {
  const std::string overlong = "${" + std::string(1001, 'n') + "}";
  struct Row {
    const char* what;
    std::string prototype;
    void (*fault)(testing::Faults&);
    // The codes expected from opening and expanding, and from commit(). An empty value means that
    // the step succeeds.
    std::optional<FailureCode> reading, writing;
  };
  const auto none = [](testing::Faults&) {};
  const Row rows[] = {
      {"overlong name, then a failed read", overlong + std::string(5000, 'p'),
       [](testing::Faults& f) { f.readFailsAfter = 3000; }, failure::RPRO, std::nullopt},
      {"overlong name and a target that does not open", overlong, [](testing::Faults& f) { f.mayNotWrite = true; },
       std::nullopt, failure::KEYL},
      {"overlong name and a failed write", overlong, [](testing::Faults& f) { f.writeFails = true; }, std::nullopt,
       failure::KEYL},
      {"a target that does not open", "${FULLVER}", [](testing::Faults& f) { f.mayNotWrite = true; }, std::nullopt,
       failure::ETAR},
      {"a target that does not open, and a failed write", "${FULLVER}",
       [](testing::Faults& f) { f.mayNotWrite = f.writeFails = true; }, std::nullopt, failure::ETAR},
      {"nothing to read and a target that does not open", "", [](testing::Faults& f) { f.mayNotWrite = true; },
       failure::SPRO, std::nullopt},
      {"no failure", "${FULLVER}", none, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::writeFile(target, old);
    testing::writeFile(prototypePath, row.prototype);
    system.faults = {};
    row.fault(system.faults);
    TargetWriter writer(system, list, target);
    // Runs one step and gives its failure code, or nothing when it returns normally, so that both
    // steps can be compared with the row in the same way.
    const auto failureOfStep = [](auto step) -> std::optional<FailureCode> {
      try {
        step();
      } catch (const Failure& failure) {
        return failure.code();
      }
      return std::nullopt;
    };
    // Opening belongs to the reading step, because the empty prototype is refused with SPRO there.
    // An overlong name does not stop this step: expand() still returns all 1004 bytes of that
    // text, and KEYL waits for commit(). In the first row the name lies within the 3000 readable
    // bytes, yet the read failure is the one told.
    EXPECT_EQ(failureOfStep([&] {
                Prototype prototype(system, prototypePath);
                EXPECT_EQ(writer.expand(prototype), static_cast<std::int64_t>(row.prototype.size()));
              }),
              row.reading);
    // After a failed read there is nothing to commit, so the second step is left out for such a
    // row.
    if (row.reading) continue;
    EXPECT_EQ(failureOfStep([&] { writer.commit(); }), row.writing);
    if (row.writing) {
      EXPECT_EQ(testing::readFile(target), old);
    }
    EXPECT_EQ(filesInDir(), 2u);
  }
}

TEST_F(TargetWriterTest, FailedExpansionLeavesAnExistingTargetAsItWas) {
  const std::string overlongName = "${" + std::string(1001, 'n') + "}";
  // Early in the text, and after much text that may already have gone out.
  for (const std::string& prototype : {"${FULLVER}" + overlongName, std::string(1 << 20, 'p') + overlongName}) {
    testing::writeFile(target, old);
    const auto failure = failureOf(prototype);
    ASSERT_TRUE(failure) << prototype.size();
    EXPECT_EQ(failure->code(), failure::KEYL);
    EXPECT_EQ(testing::readFile(target), old);
    EXPECT_EQ(filesInDir(), 2u);
  }
}

TEST_F(TargetWriterTest, ExhaustedMemoryLeavesAnExistingTargetAsItWas) {
  // Longer than any short-string buffer, so that reading and expanding it take memory.
  const std::string prototype = "${FULLVER}" + std::string(200, 'p');
  testing::writeFile(prototypePath, prototype);
  testing::writeFile(target, old);
  bool written = false;
  // Each pass allows one allocation more than the last, so the failure moves through the
  // allocations one by one until a run succeeds. The bound of 20 keeps the loop finite, and the
  // check after it fails if no run got through.
  for (std::size_t left = 0; left < 20 && !written; ++left) {
    SCOPED_TRACE(::testing::Message() << left << " allocations left");
    Prototype opened(system, prototypePath);
    // Limited only after the prototype is open, so that the count covers expanding and writing,
    // not the opening.
    system.memory.allocationsLeft = left;
    try {
      writeTarget(opened);
      written = true;
    } catch (const std::bad_alloc&) {
      // Memory for the reading ran out.
    } catch (const Failure& failure) {
      ASSERT_EQ(failure.code(), failure::MEM);
    }
    if (!written) {
      system.memory.allocationsLeft.reset();
      ASSERT_EQ(testing::readFile(target), old);
      ASSERT_EQ(filesInDir(), 2u);
    }
    system.memory.allocationsLeft.reset();
  }
  ASSERT_TRUE(written);
  EXPECT_EQ(testing::readFile(target), "1.4.78" + std::string(200, 'p'));
}

TEST_F(TargetWriterTest, DeviceIsWrittenInPlace) {
#ifdef _WIN32
  target = "NUL";
  EXPECT_EQ(write("${FULLVER}\n"), 7u);
  EXPECT_FALSE(fs::exists(dir / "NUL"));  // no file took the device's name
#else
  target = "/dev/null";
  EXPECT_EQ(write("${FULLVER}\n"), 7u);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
#endif

  // A device has no earlier content to protect, but failures must still be told: a failed write as
  // WTAR and, below, a failed opening as ETAR.
  system.faults.writeFails = true;
  const auto notWritten = failureOf("${FULLVER}");
  ASSERT_TRUE(notWritten);
  EXPECT_EQ(notWritten->code(), failure::WTAR);

  // Clears the write fault, so that the next failure can come only from the opening.
  system.faults = {};
  system.faults.openNewFails = true;
  const auto notOpened = failureOf("${FULLVER}");
  ASSERT_TRUE(notOpened);
  EXPECT_EQ(notOpened->code(), failure::ETAR);
}

}  // namespace
}  // namespace quillet
