#include "revision/revision_reader.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "revision/derived_keywords.h"
#include "support/files.h"
#include "support/test_system.h"

namespace quillet {
namespace {

using namespace std::string_literals;
using NameValue = std::pair<std::string, std::string>;
using Entries = std::vector<NameValue>;

std::string shown(std::string_view text) { return ::testing::PrintToString(std::string(text)); }

Entries entriesOf(const KeywordList& list) {
  Entries entries;
  for (const KeywordEntry& entry : list) {
    EXPECT_FALSE(entry.derived) << entry.name;
    entries.emplace_back(entry.name, entry.value);
  }
  return entries;
}

// The counters that a file without any of them gets, at the head of the list.
Entries withAddedCounters(Entries fileEntries) {
  Entries entries{{"VERSION", "0"}, {"REVISION", "0"}, {"BUILD", "0"}};
  entries.insert(entries.end(), fileEntries.begin(), fileEntries.end());
  return entries;
}

struct Parsed {
  Entries entries;
  bool changed = false;
  RevisionCounters counters;
  std::optional<std::string> proto, target;  // copied out of the list, which the parse ends
};

std::optional<std::string> copied(std::optional<std::string_view> path) {
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

Parsed parse(std::string_view text, CounterRaise raise = {}) {
  testing::ExhaustibleMemory memory;
  KeywordList list{memory};
  const RevisionLines lines = parseRevisionText(text, list, raise);
  return {.entries = entriesOf(list),
          .changed = lines.changed,
          .counters = lines.counters,
          .proto = copied(lines.proto),
          .target = copied(lines.target)};
}

TEST(ParseRevisionText, SplitsLinesIntoNamesAndValues) {
  const std::string longValue(3000 - 2, 'v');
  struct Row {
    std::string text;
    Entries fileEntries;
  };
  const Row rows[] = {
      {"A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"A=1\r\r\nB=2\nC=3\r\n\r\n", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"A=1\r", {{"A", "1"}}},
      {"", {}},
      // Lines without a key make no entry.
      {"\n   \n\t\r\n# a comment\nno key here\n=x\n  =y\nA=1\n", {{"A", "1"}}},
      // A comment is a line like any other: it has a key when it holds a "=".
      {"# note=kept\n", {{"# note", "kept"}}},
      {"  \tA=1\n", {{"A", "1"}}},
      {"A =1\nB\t =2\n", {{"A ", "1"}, {"B\t ", "2"}}},
      {"A=   x\nB=\t x  \n", {{"A", "x"}, {"B", "x  "}}},
      {"A=x  \r\n", {{"A", "x  "}}},
      {"A=b=c\nB==\n", {{"A", "b=c"}, {"B", "="}}},
      {"A=\nB=   \n", {{"A", ""}, {"B", ""}}},
      // A lone carriage return ends a line too, and no value keeps one.
      {"A=1\rB=2\rC=3\r", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"A=1\rB=2", {{"A", "1"}, {"B", "2"}}},
      {"A=1\n\rB=2\r\r\n\n\rC=3\n\r", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"\r\r  A = x y \r", {{"A ", "x y "}}},
      {"A=x\0y\nN\0M=1\n"s, {{"A", "x\0y"s}, {"N\0M"s, "1"}}},
      {"LONG=" + longValue + "\nB=2\n", {{"LONG", longValue}, {"B", "2"}}},
      {std::string(1500, 'n') + "=" + longValue, {{std::string(1500, 'n'), longValue}}},
      // Line ends and "=" at every offset from a line's start, near and far.
      {std::string(37, ' ') + "N" + std::string(40, 'n') + "=v\r\n" + std::string(45, '#') +
           "\nA=" + std::string(33, 'a') + "\rB=b\n" + std::string(70, '=') + "\rC=" + std::string(29, 'c'),
       {{"N" + std::string(40, 'n'), "v"}, {"A", std::string(33, 'a')}, {"B", "b"}, {"C", std::string(29, 'c')}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(shown(row.text));
    const Parsed parsed = parse(row.text);
    EXPECT_EQ(parsed.entries, withAddedCounters(row.fileEntries));
    EXPECT_TRUE(parsed.changed);
  }
}

TEST(ParseRevisionText, ReadsAndRaisesCounters) {
  struct Row {
    std::string text;
    CounterRaise raise;
    Entries entries;
    std::int32_t version, revision, build;           // after raising
    std::int32_t oldVersion, oldRevision, oldBuild;  // as read
    bool changed;
  };
  const CounterRaise none{}, all{true, true, true}, build{false, false, true};
  const CounterRaise versionReset{true, false, false, true}, revisionReset{false, true, false, true},
      allReset{true, true, true, true}, buildReset{false, false, true, true}, resetAlone{false, false, false, true};
  // A line of the table per case, as the columns of Row read.
  // clang-format off
  const Row rows[] = {
      {"VERSION=3\nREVISION=4\nBUILD=77\n", none,
       {{"VERSION", "3"}, {"REVISION", "4"}, {"BUILD", "77"}}, 3, 4, 77, 3, 4, 77, false},
      {"VERSION=3\nREVISION=4\nBUILD=77\n", build,
       {{"VERSION", "3"}, {"REVISION", "4"}, {"BUILD", "78"}}, 3, 4, 78, 3, 4, 77, true},
      {"BUILD=77\nREVISION=4\nVERSION=3\n", all,
       {{"BUILD", "78"}, {"REVISION", "5"}, {"VERSION", "4"}}, 4, 5, 78, 3, 4, 77, true},
      // Old Mac line ends: the counters are read, not reset.
      {"VERSION=1\rREVISION=4\rBUILD=77\r", build,
       {{"VERSION", "1"}, {"REVISION", "4"}, {"BUILD", "78"}}, 1, 4, 78, 1, 4, 77, true},
      {"VERSION=1\rREVISION=4\rBUILD=77\r", none,
       {{"VERSION", "1"}, {"REVISION", "4"}, {"BUILD", "77"}}, 1, 4, 77, 1, 4, 77, false},
      // Blanks between the name and the "=" still make the key, and the entry keeps them.
      {"VERSION\t=1\nREVISION =2\nBUILD  =5\n", all,
       {{"VERSION\t", "2"}, {"REVISION ", "3"}, {"BUILD  ", "6"}}, 2, 3, 6, 1, 2, 5, true},
      // Names that merely begin with a key are the user's own.
      {"VERSION=1\nREVISION=2\nBUILD=3\nBUILDDATE=today\nVERSIONSTRING=v1\nREVISIONS=9\nBUILD_=x\n", all,
       {{"VERSION", "2"}, {"REVISION", "3"}, {"BUILD", "4"}, {"BUILDDATE", "today"},
        {"VERSIONSTRING", "v1"}, {"REVISIONS", "9"}, {"BUILD_", "x"}},
       2, 3, 4, 1, 2, 3, true},
      // Case matters: "version" is no counter, so VERSION is missing and added.
      {"version=3\nREVISION=4\nBUILD=5\n", all,
       {{"VERSION", "0"}, {"version", "3"}, {"REVISION", "5"}, {"BUILD", "6"}}, 0, 5, 6, 0, 4, 5, true},
      // Hexadecimal and binary counters stay as written until they are raised.
      {"VERSION=$10\nREVISION=%101\nBUILD=$ff\n", none,
       {{"VERSION", "$10"}, {"REVISION", "%101"}, {"BUILD", "$ff"}}, 16, 5, 255, 16, 5, 255, false},
      {"VERSION=$10\nREVISION=%101\nBUILD=$ff\n", all,
       {{"VERSION", "17"}, {"REVISION", "6"}, {"BUILD", "256"}}, 17, 6, 256, 16, 5, 255, true},
      {"VERSION=-5\nREVISION=12abc\nBUILD=abc\n", none,
       {{"VERSION", "-5"}, {"REVISION", "12abc"}, {"BUILD", "abc"}}, -5, 12, 0, -5, 12, 0, false},
      {"VERSION=-5\nREVISION=12abc\nBUILD=abc\n", all,
       {{"VERSION", "-4"}, {"REVISION", "13"}, {"BUILD", "1"}}, -4, 13, 1, -5, 12, 0, true},
      {"VERSION=1\nREVISION=1\nBUILD=2147483647\n", build,
       {{"VERSION", "1"}, {"REVISION", "1"}, {"BUILD", "-2147483648"}}, 1, 1, INT32_MIN, 1, 1, INT32_MAX,
       true},
      // Each line of a counter is raised on its own; the last one gives the counter.
      {"VERSION=1\nREVISION=1\nBUILD=1\nBUILD=5\n", build,
       {{"VERSION", "1"}, {"REVISION", "1"}, {"BUILD", "2"}, {"BUILD", "6"}}, 1, 1, 6, 1, 1, 5, true},
      // Missing counters come first, as "0", and their switches leave them alone.
      {"A=1\n", all, withAddedCounters({{"A", "1"}}), 0, 0, 0, 0, 0, 0, true},
      {"BUILD=7\nVERSION=2\n", all,
       {{"REVISION", "0"}, {"BUILD", "8"}, {"VERSION", "3"}}, 3, 0, 8, 2, 0, 7, true},
      {"VERSION=1\n", none, {{"REVISION", "0"}, {"BUILD", "0"}, {"VERSION", "1"}}, 1, 0, 0, 1, 0, 0, true},
      // With resetLower a raise sets the counters below it to 0, wherever their lines stand, and
      // the reset wins over their own raise; nothing lies below BUILD.
      {"VERSION=3\nREVISION=4\nBUILD=77\n", versionReset,
       {{"VERSION", "4"}, {"REVISION", "0"}, {"BUILD", "0"}}, 4, 0, 0, 3, 4, 77, true},
      {"VERSION=3\nREVISION=4\nBUILD=77\n", revisionReset,
       {{"VERSION", "3"}, {"REVISION", "5"}, {"BUILD", "0"}}, 3, 5, 0, 3, 4, 77, true},
      {"BUILD=77\nREVISION=$4\nVERSION=3\n", allReset,
       {{"BUILD", "0"}, {"REVISION", "0"}, {"VERSION", "4"}}, 4, 0, 0, 3, 4, 77, true},
      {"VERSION=3\nREVISION=4\nBUILD=77\n", buildReset,
       {{"VERSION", "3"}, {"REVISION", "4"}, {"BUILD", "78"}}, 3, 4, 78, 3, 4, 77, true},
      {"VERSION=3\nREVISION=4\nBUILD=77\n", resetAlone,
       {{"VERSION", "3"}, {"REVISION", "4"}, {"BUILD", "77"}}, 3, 4, 77, 3, 4, 77, false},
      {"VERSION=3\nBUILD=77\nBUILD=9\n", versionReset,
       {{"REVISION", "0"}, {"VERSION", "4"}, {"BUILD", "0"}, {"BUILD", "0"}}, 4, 0, 0, 3, 0, 9, true},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << shown(row.text) << " raising " << row.raise.version << row.raise.revision
                                      << row.raise.build << " resetting " << row.raise.resetLower);
    const Parsed parsed = parse(row.text, row.raise);
    EXPECT_EQ(parsed.entries, row.entries);
    EXPECT_EQ(parsed.changed, row.changed);
    EXPECT_EQ(parsed.counters.current, (Counters{row.version, row.revision, row.build}));
    EXPECT_EQ(parsed.counters.old, (Counters{row.oldVersion, row.oldRevision, row.oldBuild}));
  }
}

TEST(ParseRevisionText, ReadsThePathLines) {
  struct Row {
    std::string text;
    std::optional<std::string> proto, target;
  };
  const Row rows[] = {
      {"A=1\n", std::nullopt, std::nullopt},
      {"PROTO=file.proto\nTARGET=out.h\n", "file.proto", "out.h"},
      {"PROTO =  a b \nTARGET\t=x\n", "a b ", "x"},
      {"PROTO=\n", "", std::nullopt},  // an empty line's path sets the command line's aside too
      {"PROTO=first\nPROTO=second\n", "second", std::nullopt},
      // Names that begin with a path key are ordinary keywords.
      {"PROTOTYPE=p\nTARGETDIR=d\nproto=q\n", std::nullopt, std::nullopt},
      {"TARGET=" + std::string(3000, 't') + "\n", std::nullopt, std::string(3000, 't')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(shown(row.text));
    const Parsed parsed = parse(row.text);
    EXPECT_EQ(parsed.proto, row.proto);
    EXPECT_EQ(parsed.target, row.target);
  }
  // The path lines are entries too, and are written back.
  EXPECT_EQ(parse("PROTO=p\nTARGET=t\n").entries, withAddedCounters({{"PROTO", "p"}, {"TARGET", "t"}}));
}

TEST(ParseRevisionText, ExhaustedMemoryThrows) {
  testing::ExhaustibleMemory memory;
  KeywordList list{memory};
  memory.allocationsLeft = 1;  // far fewer than five entries need
  EXPECT_THROW(parseRevisionText("A=1\nB=2\nC=3\nD=4\nE=5\n", list, {}), std::bad_alloc);
}

class ReadRevisionFileTest : public ::testing::Test {
 protected:
  RevisionRead read() {
    const auto file = system.Open(path);
    if (!file) throw std::runtime_error("cannot open " + path);
    return readRevisionFile(system, *file, path, list, raise);
  }

  // The failure that reading throws, if any.
  std::optional<Failure> failureOfRead() {
    try {
      read();
    } catch (const Failure& failure) {
      return failure;
    }
    return std::nullopt;
  }

  testing::ScratchDirectory dir;
  const std::string path = dir / "version.rev";
  testing::TestSystem system;
  KeywordList list{system.memory};
  CounterRaise raise;
};

TEST_F(ReadRevisionFileTest, ReadsTheWholeFileAndTakesTheMoment) {
  // Past the first read's room, so that the reader has to go on.
  const std::string content =
      "# counters\r\nVERSION=1\r\nREVISION=4\r\nBUILD=77\r\nNOTE=" + std::string(9000, 'x') + "\r\n";
  testing::writeFile(path, content);
  raise.build = true;
  const RevisionRead result = read();
  EXPECT_TRUE(result.lines.changed);
  EXPECT_EQ(result.bytesRead, content.size());
  EXPECT_EQ(result.lines.counters.current.build, 78);
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(std::string(list.findKeyword("NOTE")->value), std::string(9000, 'x'));
  EXPECT_EQ(currentSeconds(result.moment), currentSeconds(testing::fixedDateStamp())) << "the run's moment";
}

TEST_F(ReadRevisionFileTest, UnchangedFileIsNotToBeWrittenBack) {
  testing::writeFile(path, "VERSION=1\nREVISION=4\nBUILD=77");
  const RevisionRead result = read();
  EXPECT_FALSE(result.lines.changed);
  EXPECT_EQ(result.lines.counters.current.version, 1);
  EXPECT_EQ(result.lines.counters.current.revision, 4);
}

TEST_F(ReadRevisionFileTest, EmptyFileGetsAllThreeCounters) {
  testing::writeFile(path, "");
  const RevisionRead result = read();
  EXPECT_TRUE(result.lines.changed);
  EXPECT_EQ(result.bytesRead, 0u);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(DerivedKeywords(result.lines.counters.current, result.moment).find("FULLVER")->value, "0.0.0");
}

TEST_F(ReadRevisionFileTest, ReadErrorIsAFailureNamingThePath) {
  testing::writeFile(path, "VERSION=1\nREVISION=4\nBUILD=77\n" + std::string(10000, '#') + "\n");
  for (const std::size_t after : {0u, 5u, 5000u}) {
    SCOPED_TRACE(::testing::Message() << "read fails after " << after);
    system.faults.readFailsAfter = after;
    const std::optional<Failure> failure = failureOfRead();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), failure::RREV);
    EXPECT_EQ(failure->subject(), path);
    // A part of the file must not pass for the whole.
    EXPECT_EQ(list.size(), 0u);
  }
}

// Windows editors save UTF-8 with a byte-order mark in front: the counters are read all the same,
// and the writer is told to put the mark back.
TEST_F(ReadRevisionFileTest, PassesOverAUtf8ByteOrderMark) {
  struct Row {
    std::string content;
    text::ByteOrderMark mark;
  };
  const Row rows[] = {
      {"\xEF\xBB\xBFVERSION=2\r\nREVISION=1\r\nBUILD=41\r\n", text::ByteOrderMark::present},
      {"VERSION=2\nREVISION=1\nBUILD=41\n", text::ByteOrderMark::absent},
      // A mark anywhere but at the start is a byte of a name.
      {"VERSION=2\nREVISION=1\nBUILD=41\n\xEF\xBB\xBF"
       "BUILD=9\n",
       text::ByteOrderMark::absent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(shown(row.content));
    testing::writeFile(path, row.content);
    KeywordList rowList{system.memory};
    const auto file = system.Open(path);
    ASSERT_TRUE(file);
    const RevisionRead result = readRevisionFile(system, *file, path, rowList, {});
    EXPECT_EQ(result.mark, row.mark);
    EXPECT_FALSE(result.lines.changed);
    EXPECT_EQ(result.bytesRead, row.content.size());
    EXPECT_EQ(DerivedKeywords(result.lines.counters.current, result.moment).find("FULLVER")->value, "2.1.41");
  }
}

// Read as bytes, a file in UTF-16 or UTF-32 has no line that names a counter: the run would start
// again from 0.0.0 and write the file over with it.
TEST_F(ReadRevisionFileTest, WideTextIsRefusedNamingItsEncoding) {
  struct Row {
    std::string content;
    const char* encoding;
  };
  const Row rows[] = {
      {"\xFF\xFEV\0=\0002\0\r\0\n\0"s, "UTF-16"},
      {"\xFE\xFF\0V\0=\0002"s, "UTF-16"},
      {"\xFF\xFE\0\0V\0\0\0"s, "UTF-32"},
      {"\0\0\xFE\xFF\0\0\0V"s, "UTF-32"},
      {"V\0=\0002\0\n\0B\0=\0004\0"s, "UTF-16 or UTF-32 (its first line holds NUL bytes)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.encoding);
    testing::writeFile(path, row.content);
    const std::optional<Failure> failure = failureOfRead();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), failure::UREV);
    EXPECT_EQ(failure->subject(), path);
    EXPECT_EQ(failure->detail(), row.encoding);
    EXPECT_EQ(list.size(), 0u);
  }
}

TEST_F(ReadRevisionFileTest, ExhaustedMemoryThrows) {
  testing::writeFile(path, "VERSION=1\n");
  system.memory.allocationsLeft = 0;
  EXPECT_THROW(read(), std::bad_alloc);
}

}  // namespace
}  // namespace quillet
