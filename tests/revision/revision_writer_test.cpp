#include "revision/revision_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "revision/derived_keywords.h"
#include "revision/revision_reader.h"
#include "support/files.h"
#include "support/test_system.h"

namespace quillet {
namespace {

class RevisionWriterTest : public ::testing::Test {
 protected:
  std::string format() { return std::string(formatRevisionFile(list, memory)); }

  testing::ExhaustibleMemory memory;
  KeywordList list{memory};
};

TEST_F(RevisionWriterTest, WritesEveryEntryButTheDerivedOnesInListOrder) {
  list.append("A", "1");
  list.append("A", "2");
  list.addKeyword("REVISION", "0", EntryKind::fileLine);
  list.addKeyword("DATE", "05.03.2024", EntryKind::derived);
  list.append("B", "x");
  EXPECT_EQ(format(), "REVISION=0\nA=1\nA=2\nB=x\n");
}

TEST_F(RevisionWriterTest, WritesBackWhatTheReaderRead) {
  parseRevisionText("# comment\r\n\r\n  VERSION=1\r\nNAME =  spaced value  \r\nEMPTY=\r\nBUILD=$ff\r\nDATE=mine", list,
                    {.build = true});
  EXPECT_EQ(format(), "REVISION=0\nVERSION=1\nNAME =spaced value  \nEMPTY=\nBUILD=256\nDATE=mine\n");
  EXPECT_EQ(std::string(formatRevisionFile(list, memory, text::ByteOrderMark::present)),
            "\xEF\xBB\xBFREVISION=0\nVERSION=1\nNAME =spaced value  \nEMPTY=\nBUILD=256\nDATE=mine\n");
}

// A line that the write-back drops can leave first one whose bytes look like a byte-order mark or
// like wide text: the file then goes out after UTF-8's mark, so that the next run reads it back as
// it was written rather than refusing it or losing bytes of a name.
TEST_F(RevisionWriterTest, WritesAFileThatReadsBackAsWritten) {
  const std::string counters = "VERSION=1\nREVISION=2\nBUILD=3\n";
  struct Row {
    std::string text;
    bool marked;  // whether the write-back needs the mark
  };
  const Row rows[] = {
      {"junk\n" + counters, false},
      {"junk\n\xFF\xFEX=1\n" + counters, true},
      {"junk\n\xFE\xFFX=1\n" + counters, true},
      {"junk\n\xEF\xBB\xBFX=1\n" + counters, true},
      {std::string("junk\nA\0=\0\n\0B=1\n", 15) + counters, true},
      {"junk\n\xEF\xBBX=1\n" + counters, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    testing::ExhaustibleMemory rowMemory;
    KeywordList rowList{rowMemory};
    parseRevisionText(row.text, rowList, {});
    const std::string written(formatRevisionFile(rowList, rowMemory));
    EXPECT_EQ(written.starts_with(text::utf8ByteOrderMark), row.marked);
    const RevisionText decoded = decodeRevisionText(written, "v.rev");
    KeywordList again{rowMemory};
    parseRevisionText(decoded.lines, again, {});
    EXPECT_EQ(std::string(formatRevisionFile(again, rowMemory, decoded.mark)), written);
  }
}

// Lines that lie in the read text just as they are written go out as pieces of it; the others
// are made again. Both must come out in order, whichever kind begins, ends or breaks a run.
TEST_F(RevisionWriterTest, WritesLinesAsReadAndRebuiltLinesInOrder) {
  struct Row {
    const char* text;
    const char* written;
  };
  const Row rows[] = {
      {"A=1\nB=2\nC=3\n", "A=1\nB=2\nC=3\n"},
      {"A=1\n# note\nB=2\n\nC=3\n", "A=1\nB=2\nC=3\n"},
      {"  A=1\nB=2\nC= 3\nD=4\nE=5", "A=1\nB=2\nC=3\nD=4\nE=5\n"},
      {"A=1\r\nB=2\nC=3\rD=4\n", "A=1\nB=2\nC=3\nD=4\n"},
      {"A=1\nA=1\nA ==x=\nB=\n", "A=1\nA=1\nA ==x=\nB=\n"},
      {"VERSION=1\nREVISION=2\nBUILD=9\nX=1\n", "VERSION=1\nREVISION=2\nBUILD=10\nX=1\n"},
      {"BUILD=9\nX=1\n", "VERSION=0\nREVISION=0\nBUILD=10\nX=1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    testing::ExhaustibleMemory rowMemory;
    KeywordList rowList{rowMemory};
    parseRevisionText(row.text, rowList, {.build = true});
    const std::string expected = std::string_view(row.written).starts_with("VERSION")
                                     ? row.written
                                     : std::string("VERSION=0\nREVISION=0\nBUILD=0\n") + row.written;
    EXPECT_EQ(std::string(formatRevisionFile(rowList, rowMemory)), expected);
  }
}

// Only bytes that are exactly the line may stand for it: a name and a value that lie in the
// adopted text otherwise are written as made.
TEST_F(RevisionWriterTest, WritesKeptEntriesThatLieOtherwiseAsMade) {
  const std::string_view text = list.adopt(std::pmr::string("A:1\nB=x\n2\nC=3\n", &memory));
  list.appendKept(text.substr(0, 1), text.substr(2, 1));
  list.appendKept(text.substr(4, 1), text.substr(8, 1));
  list.appendKept(text.substr(10, 1), text.substr(12, 1));
  EXPECT_EQ(format(), "A=1\nB=2\nC=3\n");
}

TEST_F(RevisionWriterTest, WritesLongLinesWhole) {
  const std::string name(1022, 'n'), value(1022, 'v');
  list.append(name, value);
  list.append(std::string(3000, 'N'), std::string(5000, 'V'));
  const std::string file = format();
  const std::string first = name + "=" + value + "\n";
  ASSERT_EQ(first.size(), 2046u);
  EXPECT_EQ(file, first + std::string(3000, 'N') + "=" + std::string(5000, 'V') + "\n");
}

TEST_F(RevisionWriterTest, EmptyListMakesAnEmptyFile) { EXPECT_EQ(format(), ""); }

class WriteRevisionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.addKeyword("VERSION", "1", EntryKind::fileLine);
    list.append("BUILD", "78");
    list.append("NOTE", std::string(5000, 'x'));
    list.addKeyword("FULLVER", "1.0.78", EntryKind::derived);
  }

  // Writes `list` back over the file at `path`, locked as a run locks it.
  std::optional<std::size_t> writeBack(const std::string& at) {
    const auto locked = system.OpenLocked(at, platform::LockMode::forWriting, {});
    if (!locked) ADD_FAILURE() << "cannot lock " << at;
    if (!locked) return std::nullopt;
    platform::OpenFailure why;
    const auto written = writeRevisionFile(system, *locked, list, text::ByteOrderMark::absent, why);
    return written ? std::optional(written->bytes) : std::nullopt;
  }

  testing::ScratchDirectory dir;
  const std::string path = dir / "version.rev";
  testing::TestSystem system;
  KeywordList list{system.memory};
};

TEST_F(WriteRevisionFileTest, ReplacesTheFileAndReturnsItsSize) {
  testing::writeFile(path, "VERSION=1\nBUILD=77\nan old line that goes\n");
  const std::string expected(formatRevisionFile(list, system.memory));
  const auto written = writeBack(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, expected.size());
  EXPECT_EQ(testing::readFile(path), expected);
}

// The file is written in gathered pieces: lines that straddle a piece's end, and a value larger
// than a piece, must come out as formatRevisionFile makes them. Every write but the last is of
// whole blocks, so that each begins where a block does.
TEST_F(WriteRevisionFileTest, WritesManyLinesAndAHugeValueWhole) {
  for (int i = 0; i < 20000; ++i) list.append("KEY" + std::to_string(i), std::to_string(i));
  list.append("HUGE", std::string(300 * 1024, 'h'));
  list.append("AFTER", "1");
  const std::string expected(formatRevisionFile(list, system.memory));
  testing::writeFile(path, "BUILD=1\n");
  const auto written = writeBack(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, expected.size());
  EXPECT_TRUE(testing::readFile(path) == expected);
  const std::vector<std::size_t>& sizes = system.writeSizes[path];
  ASSERT_GT(sizes.size(), 2U);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    EXPECT_EQ(sizes[i] % sizes[0], 0U) << "write " << i << " of " << sizes[i] << " bytes";
  }
}

// A long file that is read and written back keeps every byte but the raised counter's: a UTF-8
// byte-order mark in front too, which the editor that saved it put there. Every write but the
// last is still of whole blocks.
TEST_F(WriteRevisionFileTest, WritesALongReadFileBackAsItWas) {
  std::string lines = "VERSION=1\nREVISION=4\nBUILD=77\n";
  for (int i = 0; i < 20000; ++i) lines += "KEY" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
  for (const std::string_view mark : {std::string_view(), text::utf8ByteOrderMark}) {
    SCOPED_TRACE(mark.empty() ? "without a mark" : "with a mark");
    const std::string text = std::string(mark) + lines;
    testing::writeFile(path, text);
    system.writeSizes.clear();
    KeywordList read{system.memory};
    const auto file = system.OpenLocked(path, platform::LockMode::forWriting, {});
    ASSERT_TRUE(file);
    const RevisionRead result = readRevisionFile(system, *file, path, read, {.build = true});
    platform::OpenFailure why;
    const auto written = writeRevisionFile(system, *file, read, result.mark, why);
    std::string expected = text;
    expected.replace(expected.find("77"), 2, "78");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->bytes, expected.size());
    EXPECT_TRUE(testing::readFile(path) == expected);
    const std::vector<std::size_t>& sizes = system.writeSizes[path];
    ASSERT_GT(sizes.size(), 1U);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i] % sizes[0], 0U) << "write " << i;
  }
}

TEST_F(WriteRevisionFileTest, FailedReplaceLeavesTheOldFileAsItWas) {
  const std::string old = "VERSION=1\r\nBUILD=77\r\n# keep me\r\n";
  struct Row {
    const char* fault;
    bool testing::Faults::*flag;
  };
  const Row rows[] = {
      {"mayNotWrite", &testing::Faults::mayNotWrite},
      {"writeFails", &testing::Faults::writeFails},
      {"flushFails", &testing::Faults::flushFails},
      {"renameFails", &testing::Faults::renameFails},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    testing::writeFile(path, old);
    system.faults = {};
    system.faults.*row.flag = true;
    EXPECT_EQ(writeBack(path), std::nullopt);
    EXPECT_EQ(testing::readFile(path), old);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

// Only the file that was read and locked is replaced. When the path leads elsewhere by the
// write-back (a link switched, the file renamed away or removed), nothing is written, since
// another file would get counters that were never its own, without its lock.
TEST_F(WriteRevisionFileTest, WritesBackOnlyTheFileThatWasLocked) {
  const std::string first = dir / "a.rev";
  const std::string second = dir / "b.rev";
  const std::string current = dir / "current.rev";
  const std::string away = dir / "away.rev";
  struct Row {
    const char* change;
    std::function<bool()> change_;  // false when this system cannot make it
    bool atCommit;                  // made when the new content is ready to be put in place, not before it began
    bool throughLink;               // the file is read through the link current.rev, not by its own name
  };
  const auto renameOver = [&] { return testing::renameWhileOpen(second, first); };
  const Row rows[] = {
      {"link switched",
       [&] {
         std::filesystem::remove(current);
         std::filesystem::create_symlink("b.rev", current);
         return true;
       },
       false, true},
      {"file renamed over", renameOver, false, false},
      {"file renamed over at the commit", renameOver, true, false},
      {"file removed", [&] { return testing::removeWhileOpen(first); }, false, false},
      {"file renamed away", [&] { return testing::renameWhileOpen(first, away); }, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    testing::writeFile(first, "BUILD=10\n");
    testing::writeFile(second, "BUILD=500\nX=b\n");
    if (row.throughLink && !testing::createSymlink("a.rev", current)) {
      RecordProperty(std::string("not tried: ") + row.change, testing::noSymbolicLinks);
      continue;
    }
    const auto locked = system.OpenLocked(row.throughLink ? current : first, platform::LockMode::forWriting, {});
    ASSERT_TRUE(locked);
    bool made = true;
    if (row.atCommit) {
      system.atCommit = [&](const std::string&) { made = row.change_(); };
    } else {
      system.atCommit = nullptr;
      made = row.change_();
    }
    std::map<std::string, std::optional<std::string>> before;
    for (const std::string& name : testing::filesIn(dir.path())) before[name] = testing::readFile(dir / name);
    platform::OpenFailure why;
    const bool written = made && writeRevisionFile(system, *locked, list, text::ByteOrderMark::absent, why);
    if (!made) {
      RecordProperty(std::string("not tried: ") + row.change, testing::openFilesStayPut);
      continue;
    }
    EXPECT_FALSE(written);
    std::map<std::string, std::optional<std::string>> after;
    for (const std::string& name : testing::filesIn(dir.path())) after[name] = testing::readFile(dir / name);
    if (row.atCommit) {  // only the change is seen: b.rev's content under the name a.rev
      EXPECT_EQ(testing::readFile(first), "BUILD=500\nX=b\n");
      EXPECT_EQ(testing::filesIn(dir.path()), std::set<std::string>{"a.rev"});
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

// A revision file of several names is not split: replacing it would give one name new content
// and leave the other the old counters, which a run on it would hand out again.
TEST_F(WriteRevisionFileTest, AFileWithOtherHardLinksIsNotWritten) {
  const std::string old = "BUILD=77\n";
  testing::writeFile(path, old);
  std::filesystem::create_hard_link(path, dir / "other.rev");
  EXPECT_EQ(writeBack(path), std::nullopt);
  EXPECT_EQ(testing::readFile(path), old);
  EXPECT_EQ(testing::linkCount(path), 2U);
  EXPECT_EQ(testing::filesIn(dir.path()), (std::set<std::string>{"version.rev", "other.rev"}));
}

}  // namespace
}  // namespace quillet
