#include "revision/keyword_list.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/test_system.h"

namespace quillet {
namespace {

using Entry = std::tuple<std::string, std::string, bool>;

std::vector<Entry> entriesOf(const KeywordList& list) {
  std::vector<Entry> entries;
  for (const KeywordEntry& entry : list) entries.emplace_back(entry.name, entry.value, entry.derived);
  return entries;
}

std::string valueOf(const KeywordList& list, std::string_view name) {
  const KeywordEntry* entry = list.findKeyword(name);
  return entry == nullptr ? "<none>" : std::string(entry->value);
}

// Spelt out rather than "N" + std::to_string(i), which sets off a false -Wrestrict in GCC 12.
std::string numbered(char letter, int i) {
  std::string name(1, letter);
  name += std::to_string(i);
  return name;
}

class KeywordListTest : public ::testing::Test {
 protected:
  testing::ExhaustibleMemory memory;
  KeywordList list{memory};
};

TEST_F(KeywordListTest, EmptyListHasNothingToWalkOrFind) {
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(list.findKeyword("VERSION"), nullptr);
  EXPECT_EQ(list.findKeyword(""), nullptr);
}

TEST_F(KeywordListTest, KeepsHeadInsertsBeforeAppendedEntriesInOrder) {
  list.append("A", "1");
  list.append("B", "2");
  list.addKeyword("X", "3", EntryKind::fileLine);
  list.addKeyword("Y", "4", EntryKind::derived);
  list.append("C", "5");
  EXPECT_EQ(entriesOf(list),
            (std::vector<Entry>{
                {"Y", "4", true}, {"X", "3", false}, {"A", "1", false}, {"B", "2", false}, {"C", "5", false}}));
}

TEST_F(KeywordListTest, FirstAppendedEntryOfANameWins) {
  list.append("BUILD", "1");
  list.append("BUILD", "2");
  EXPECT_EQ(valueOf(list, "BUILD"), "1");
  // Both stay, so both are written back.
  EXPECT_EQ(list.size(), 2u);
}

TEST_F(KeywordListTest, HeadInsertHidesAppendedEntryOfTheSameName) {
  list.append("DATE", "from the file");
  list.addKeyword("DATE", "05.03.2024", EntryKind::derived);
  EXPECT_EQ(valueOf(list, "DATE"), "05.03.2024");
  list.addKeyword("DATE", "newest", EntryKind::derived);
  EXPECT_EQ(valueOf(list, "DATE"), "newest");
  // An append after the head inserts is behind them all.
  list.append("DATE", "later line");
  EXPECT_EQ(valueOf(list, "DATE"), "newest");
}

TEST_F(KeywordListTest, LooksNamesUpExactlyAndCaseSensitively) {
  list.append("VERSION", "1");
  list.append("VERSION ", "2");
  for (const char* other : {"version", "Version", "VERS", "VERSIONS", " VERSION", ""}) {
    EXPECT_EQ(list.findKeyword(other), nullptr) << '"' << other << '"';
  }
  EXPECT_EQ(valueOf(list, "VERSION"), "1");
  EXPECT_EQ(valueOf(list, "VERSION "), "2");
}

TEST_F(KeywordListTest, KeepsLongNamesAndValuesWhole) {
  const std::string name(1500, 'n');
  const std::string value(1500, 'v');
  list.append(name, value);
  list.addKeyword(name + "2", value + "2", EntryKind::fileLine);
  EXPECT_EQ(valueOf(list, name), value);
  EXPECT_EQ(valueOf(list, name + "2"), value + "2");
  EXPECT_EQ(list.findKeyword(name.substr(0, 1022)), nullptr);
}

TEST_F(KeywordListTest, NamesHoldAnyByte) {
  const std::string name("A\0B", 3);
  list.append(name, std::string("x\0y", 3));
  EXPECT_EQ(valueOf(list, name), std::string("x\0y", 3));
  EXPECT_EQ(list.findKeyword("A"), nullptr);
}

// Entries made from the first text the list took are kept packed; others as objects. Both kinds
// keep their order, and an entry that a lookup gives stays where it is while the list grows.
TEST_F(KeywordListTest, PackedAndCopiedEntriesKeepTheirOrderAndFoundEntriesLast) {
  const std::string_view first = list.adopt(std::pmr::string("A=1\nC=3\nE=", &memory));
  const std::string_view second = list.adopt(std::pmr::string("D=4", &memory));
  list.appendKept(first.substr(0, 1), first.substr(2, 1));
  list.append("B", "2");
  list.appendKept(first.substr(4, 1), first.substr(6, 1));
  list.appendKept(second.substr(0, 1), second.substr(2, 1));
  list.appendKept(first.substr(8, 1), first.substr(10));
  list.addKeyword("H", "0", EntryKind::fileLine);
  EXPECT_EQ(entriesOf(list), (std::vector<Entry>{{"H", "0", false},
                                                 {"A", "1", false},
                                                 {"B", "2", false},
                                                 {"C", "3", false},
                                                 {"D", "4", false},
                                                 {"E", "", false}}));
  const KeywordEntry* found = list.findKeyword("C");
  ASSERT_NE(found, nullptr);
  for (int i = 0; i < 1000; ++i) list.append(numbered('N', i), "v");
  ASSERT_EQ(valueOf(list, "N999"), "v");
  EXPECT_EQ(list.findKeyword("C"), found);
  EXPECT_EQ(found->name, "C");
  EXPECT_EQ(found->value, "3");
  EXPECT_EQ(valueOf(list, "E"), "");
}

// The text that entries are packed against is the first one adopted, whatever was copied in
// before it: the revision file's, even after entries of the program's own.
TEST_F(KeywordListTest, PacksAgainstTheFirstAdoptedTextAlone) {
  list.append("A", "1");
  list.addKeyword("B", "2", EntryKind::derived);
  EXPECT_EQ(list.packedText(), "");
  const std::string_view first = list.adopt(std::pmr::string("C=3\n", &memory));
  list.adopt(std::pmr::string("D=4\n", &memory));
  EXPECT_EQ(list.packedText().data(), first.data());
  EXPECT_EQ(list.packedText(), "C=3\n");
}

// A kept entry is packed only when its positions and sizes fit their fields; one just beyond a
// field's width must come out whole all the same.
TEST_F(KeywordListTest, KeptEntriesBeyondThePackedWidthsComeOutWhole) {
  struct Row {
    std::size_t nameSize, gap, valueSize;
  };
  const Row rows[] = {{1023, 1, 10}, {1024, 1, 10}, {3, 31, 10}, {3, 32, 10}, {3, 1, 65535}, {3, 1, 65536}};
  std::string text;
  for (const Row& row : rows) {
    text += std::string(row.nameSize, 'n') + std::string(row.gap, '=') + std::string(row.valueSize, 'v') + "\n";
  }
  const std::string_view adopted = list.adopt(std::pmr::string(text, &memory));
  std::vector<Entry> expected;
  std::size_t at = 0;
  for (const Row& row : rows) {
    const std::string_view name = adopted.substr(at, row.nameSize);
    const std::string_view value = adopted.substr(at + row.nameSize + row.gap, row.valueSize);
    list.appendKept(name, value);
    expected.emplace_back(name, value, false);
    at += row.nameSize + row.gap + row.valueSize + 1;
  }
  EXPECT_EQ(entriesOf(list), expected);
  EXPECT_EQ(valueOf(list, std::string(1024, 'n')), std::string(10, 'v'));
}

// How a test's entries are made: copied into the list, or packed, from a text that it adopted.
enum class Made { copied, packed };

void appendLines(KeywordList& list, const std::vector<std::pair<std::string, std::string>>& lines, Made made) {
  if (made == Made::copied) {
    for (const auto& [name, value] : lines) list.append(name, value);
    return;
  }
  std::string text;
  for (const auto& [name, value] : lines) text += name + "=" + value + "\n";
  const std::string_view adopted = list.adopt(std::pmr::string(text, &list.memory()));
  std::size_t at = 0;
  for (const auto& [name, value] : lines) {
    list.appendKept(adopted.substr(at, name.size()), adopted.substr(at + name.size() + 1, value.size()));
    at += name.size() + value.size() + 2;
  }
}

// A lookup makes an object of the packed entry that it found, and the index takes every appended
// entry once lookups have scanned enough: when memory runs out for either, the lookup throws, and
// later lookups find every entry all the same.
TEST_F(KeywordListTest, LookupThatCannotKeepWhatItFoundThrowsAndCanBeRetried) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (int i = 0; i < 100; ++i) lines.emplace_back(numbered('N', i), "v");
  appendLines(list, lines, Made::packed);
  memory.allocationsLeft = 0;
  EXPECT_THROW(list.findKeyword("N0"), std::bad_alloc);
  bool indexingThrew = false;
  for (int i = 0; i < 16 && !indexingThrew; ++i) {
    try {
      EXPECT_EQ(list.findKeyword(numbered('A', i)), nullptr);
    } catch (const std::bad_alloc&) {
      indexingThrew = true;
    }
  }
  EXPECT_TRUE(indexingThrew) << "lookups of absent names never indexed the entries";
  memory.allocationsLeft.reset();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(valueOf(list, numbered('N', i)), "v") << i;
}

// Lookups scan the appended entries until their scans add up, then index them all. Before and
// after, each finds the first entry of its name, the head's ahead of all, and an entry that a
// lookup gave stays the one that its name gives.
TEST(KeywordListLookups, FindTheFirstEntryOfEachNameWhetherTheyScanOrIndex) {
  constexpr int count = 20000;
  std::vector<std::pair<std::string, std::string>> lines;
  for (int i = 0; i < count; ++i) lines.emplace_back(numbered('N', i), std::to_string(i));
  for (int i = 0; i < count; i += 7) lines.emplace_back(numbered('N', i), "later");
  for (const Made made : {Made::copied, Made::packed}) {
    SCOPED_TRACE(made == Made::copied ? "copied" : "packed");
    testing::ExhaustibleMemory memory;
    KeywordList list{memory};
    appendLines(list, lines, made);
    list.addKeyword("N5", "head", EntryKind::fileLine);
    EXPECT_EQ(valueOf(list, "N5"), "head");
    EXPECT_EQ(valueOf(list, "N3"), "3");
    const KeywordEntry* deep = list.findKeyword("N19999");  // 19999 has a later entry
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->value, "19999");
    // Enough lookups of absent names, each a whole scan, that the list indexes every entry.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(list.findKeyword(numbered('A', i)), nullptr) << i;
    EXPECT_EQ(list.findKeyword("N19999"), deep);
    list.append("N7", "after");
    list.append("M", "after");
    EXPECT_EQ(valueOf(list, "M"), "after");
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(valueOf(list, numbered('N', i)), i == 5 ? "head" : std::to_string(i)) << i;
    }
  }
}

// A revision file's text is kept once: entries made from an adopted or copied text refer into it.
TEST_F(KeywordListTest, KeptEntriesReferIntoTheTextTheListKeeps) {
  const auto inside = [](std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
  };
  const std::string_view adopted = list.adopt(std::pmr::string("A=1", &memory));  // short: moved inline
  const std::string_view copied = list.keepCopy(std::string(100, 'h') + "B=2");
  list.appendKept(adopted.substr(0, 1), adopted.substr(2));
  list.appendKept(copied.substr(100, 1), copied.substr(102));
  EXPECT_EQ(adopted, "A=1");
  EXPECT_EQ(valueOf(list, "A"), "1");
  EXPECT_EQ(valueOf(list, "B"), "2");
  EXPECT_TRUE(inside(list.findKeyword("A")->value, adopted));
  EXPECT_TRUE(inside(list.findKeyword("B")->name, copied));
}

// Every allocation that an add makes can fail: each failure must leave the list exactly as it
// was, and the add must succeed once enough memory is there.
TEST_F(KeywordListTest, ExhaustedMemoryThrowsAndLeavesTheListAsItWas) {
  const std::string longText(100, 'l');  // beyond any short-string buffer
  struct Add {
    const char* what;
    std::string name, value;
    bool atHead;
  };
  const Add adds[] = {
      {"append short", "S", "1", false},
      {"append long", longText, longText, false},
      {"append existing name", "A", longText, false},
      {"head short", "H", "2", true},
      {"head long", longText + "h", longText, true},
      {"head existing name", "A", "3", true},
  };
  for (const Add& add : adds) {
    SCOPED_TRACE(add.what);
    testing::ExhaustibleMemory exhaustible;
    KeywordList sweep{exhaustible};
    // A list that holds entries already, one of them of the name that some rows add again.
    for (int i = 0; i < 40; ++i) sweep.append(numbered('K', i), longText);
    sweep.append("A", "file");
    const std::vector<Entry> before = entriesOf(sweep);
    bool added = false;
    for (std::size_t left = 0; left < 50 && !added; ++left) {
      exhaustible.allocationsLeft = left;
      try {
        if (add.atHead) {
          sweep.addKeyword(add.name, add.value, EntryKind::derived);
        } else {
          sweep.append(add.name, add.value);
        }
        added = true;
      } catch (const std::bad_alloc&) {
        exhaustible.allocationsLeft.reset();
        ASSERT_EQ(entriesOf(sweep), before) << "with " << left << " allocations left";
        ASSERT_EQ(valueOf(sweep, "A"), "file") << "with " << left << " allocations left";
        ASSERT_EQ(valueOf(sweep, "K39"), longText) << "with " << left << " allocations left";
        ASSERT_EQ(sweep.findKeyword(add.name) == nullptr, add.name != "A") << "with " << left << " allocations left";
      }
    }
    exhaustible.allocationsLeft.reset();
    ASSERT_TRUE(added);
    EXPECT_EQ(sweep.size(), before.size() + 1);
    const std::string expected = add.name == "A" && !add.atHead ? "file" : add.value;
    EXPECT_EQ(valueOf(sweep, add.name), expected);
  }
}

// The sweep above adds to a list of one size; this one runs out at every allocation of every add
// while the list grows, so that it also runs out where the container or its index has to grow.
TEST_F(KeywordListTest, ExhaustedMemoryWhileGrowingKeepsEveryEarlierEntry) {
  for (int i = 0; i < 300; ++i) {
    const std::string name = numbered('N', i);
    const bool atHead = i % 3 == 0;
    const std::size_t sizeBefore = list.size();
    bool added = false;
    for (std::size_t left = 0; left < 10 && !added; ++left) {
      memory.allocationsLeft = left;
      try {
        atHead ? list.addKeyword(name, "v", EntryKind::fileLine) : list.append(name, "v");
        added = true;
      } catch (const std::bad_alloc&) {
        memory.allocationsLeft.reset();
        ASSERT_EQ(list.size(), sizeBefore) << name << " with " << left << " allocations left";
        ASSERT_EQ(list.findKeyword(name), nullptr) << name << " with " << left << " allocations left";
        if (i > 0) {
          ASSERT_EQ(valueOf(list, numbered('N', i - 1)), "v") << name;
        }
      }
    }
    memory.allocationsLeft.reset();
    ASSERT_TRUE(added) << name;
  }
  for (int i = 0; i < 300; ++i) ASSERT_EQ(valueOf(list, numbered('N', i)), "v") << i;
  EXPECT_EQ(list.size(), 300u);
}

}  // namespace
}  // namespace quillet
