#include "run/read_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"

namespace quillet {
namespace {

// The items of the program's template, in its order; the first three are texts.
constexpr const char* itemNames[] = {"REVFILE", "TARGET", "PROTO",     "IB",       "IR",      "IV",     "VERBOSE",
                                     "-D",      "--get",  "--dry-run", "--strict", "--stamp", "--json", "LOWERTOZERO"};
constexpr std::size_t textItems = 3;

// The slots as "REVFILE=x.rev IB": each given item, with its value when it is a text.
std::string shown(const std::vector<ArgSlot>& slots) {
  std::string out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].given) continue;
    if (!out.empty()) out += ' ';
    out += i < std::size(itemNames) ? itemNames[i] : "?";
    if (i < textItems) out.append("=").append(slots[i].text);
    for (const std::string_view value : slots[i].values) out.append(":").append(value);
  }
  return out;
}

// The slots, or nullopt when the words do not fit.
std::optional<std::vector<ArgSlot>> read(const std::vector<std::string>& words) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  ArgsRead read = ReadArgs(commandArgItems.table(), views);
  if (read.fault != ArgsFault::none) return std::nullopt;
  return std::move(read.slots);
}

TEST(ReadArgs, FillsItemsByNameAliasAndPlace) {
  struct Row {
    std::vector<std::string> words;
    std::string expected;
  };
  const Row rows[] = {
      {{"x.rev"}, "REVFILE=x.rev"},
      {{"RV=x.rev", "IB", "VERBOSE"}, "REVFILE=x.rev IB VERBOSE"},
      {{"REVFILE=x.rev", "INCBUILD", "DEBUG"}, "REVFILE=x.rev IB VERBOSE"},
      {{"REVFILE", "x.rev"}, "REVFILE=x.rev"},
      {{"RV", "x.rev", "TARGET", "t.h", "PROTO", "p"}, "REVFILE=x.rev TARGET=t.h PROTO=p"},
      {{"rv=x.rev", "ib", "debug"}, "REVFILE=x.rev IB VERBOSE"},
      {{"ReVfIlE", "x.rev", "Target=t.h", "incREVISION", "IncVersion"}, "REVFILE=x.rev TARGET=t.h IR IV"},
      {{"x.rev", "t.h", "p"}, "REVFILE=x.rev TARGET=t.h PROTO=p"},
      {{"TARGET=t.h", "x.rev", "p"}, "REVFILE=x.rev TARGET=t.h PROTO=p"},
      {{"x.rev", "PROTO", "p", "t.h"}, "REVFILE=x.rev TARGET=t.h PROTO=p"},
      {{"IB", "IR", "IV", "VERBOSE", "x.rev"}, "REVFILE=x.rev IB IR IV VERBOSE"},
      {{"RV=x.rev", "t.h"}, "REVFILE=x.rev TARGET=t.h"},
      {{"x.rev", "TARGET=a=b"}, "REVFILE=x.rev TARGET=a=b"},   // the first "=" ends the name
      {{"a=b.rev"}, "REVFILE=a=b.rev"},                        // a word whose "=" follows no name is a word
      {{"x rev", "dir/t h"}, "REVFILE=x rev TARGET=dir/t h"},  // the shell has split the words
      // Options are repeatable where marked, and take their value from the next word or after "="
      {{"x.rev", "-D", "A=1", "--define=B=2", "--get", "X", "--get=Y", "--dry-run"},
       "REVFILE=x.rev -D:A=1:B=2 --get:X:Y --dry-run"},
      {{"-D", "A=1", "x.rev", "t.h"}, "REVFILE=x.rev TARGET=t.h -D:A=1"},
      {{"x.rev", "./-name"}, "REVFILE=x.rev TARGET=./-name"},
      {{"x.rev", "TARGET", "-t.h"}, "REVFILE=x.rev TARGET=-t.h"},  // a value after its name is taken as it is
      // A one-letter option may have its value joined to it, as a compiler takes -D
      {{"x.rev", "-DCIBUILD=123", "-DA=b=c", "-D=E=1"}, "REVFILE=x.rev -D:CIBUILD=123:A=b=c:E=1"},
      {{"-DX", "x.rev"}, "REVFILE=x.rev -D:X"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    const auto slots = read(row.words);
    ASSERT_TRUE(slots);
    EXPECT_EQ(slots->size(), std::size(itemNames));
    EXPECT_EQ(shown(*slots), row.expected);
  }
}

TEST(ReadArgs, RejectsWordsThatDoNotFitTheTemplate) {
  const std::vector<std::vector<std::string>> rejected = {
      {},           // REVFILE is required
      {"VERBOSE"},  // a switch alone gives no REVFILE
      {"TARGET=t.h", "PROTO", "p"},
      {"a", "b", "c", "d"},  // more words than text items
      {"RV=a", "b", "c", "d"},
      {"x.rev", "TARGET"},  // a name without its value
      {"RV"},
      {"x.rev", "IB=1"},  // a value given to a switch
      {"x.rev", "debug=yes"},
      {"x.rev", "VERBOSE="},
      {"RV=a", "REVFILE=b"},  // a text item given twice, by either name
      {"a", "RV=b"},
      {"x.rev", "TARGET", "a", "target=b"},
      {"x.rev", "t.h", "TARGET=u.h"},
      {"x.rev", "-D"},  // an option without its value
      {"x.rev", "--dry-run=yes"},
  };
  for (const auto& words : rejected) {
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_FALSE(read(words));
  }
}

TEST(ReadArgs, KeepsLongValuesWhole) {
  const std::string longPath = std::string(1500, 'p') + ".h";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"RV=" + longPath}, std::vector<std::string>{"RV", longPath},
        std::vector<std::string>{longPath}}) {
    const auto slots = read(words);
    ASSERT_TRUE(slots);
    EXPECT_EQ((*slots)[0].text, longPath);
  }
  const std::vector<std::string> words = {"x.rev", "TARGET", longPath, "PROTO=" + longPath};
  const auto slots = read(words);
  ASSERT_TRUE(slots);
  EXPECT_EQ((*slots)[1].text, longPath);
  EXPECT_EQ((*slots)[2].text, longPath);
}

TEST(ReadArgs, ParsesTheTemplateWhenCompiled) {
  using Kind = ArgItem::Kind;
  static constexpr auto parsed = parseArgTemplate<4>("A=ALPHA/m,B/S,C/a,D");
  static constexpr auto& items = parsed.items;
  static_assert(items[0].names[0] == "A" && items[0].names[1] == "ALPHA" && items[0].names[2].empty() &&
                items[0].kind == Kind::repeated);
  static_assert(items[1].names[0] == "B" && items[1].kind == Kind::toggle);
  static_assert(items[2].names[0] == "C" && items[2].kind == Kind::requiredText);
  static_assert(items[3].names[0] == "D" && items[3].kind == Kind::text);
  static_assert(commandArgItems.items[0].names[1] == "REVFILE" && commandArgItems.items[0].kind == Kind::requiredText);
}

// The index finds every name, however the names share the slots of their hashes.
TEST(ReadArgs, FindsEveryNameOfACrowdedTemplate) {
  static constexpr auto parsed = parseArgTemplate<6>("AB,AXB=AYB,-A/S,-AB/S,ab2=AB2=Ab2,--AB/M");
  const std::vector<std::pair<std::vector<std::string_view>, std::size_t>> rows = {
      {{"AB=1"}, 0}, {{"axb=1"}, 1}, {{"AYB", "1"}, 1}, {{"-A"}, 2}, {{"-AB"}, 3}, {{"AB2=1"}, 4}, {{"--AB=1"}, 5},
  };
  for (const auto& [words, item] : rows) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const ArgsRead read = ReadArgs(parsed.table(), words);
    ASSERT_EQ(read.fault, ArgsFault::none);
    for (std::size_t i = 0; i < read.slots.size(); ++i) EXPECT_EQ(read.slots[i].given, i == item) << i;
  }
}

// A one-letter option's value joined to it is told by the option's letters alone only while no
// other name begins with them.
TEST(ReadArgs, JoinsAValueOnlyToAnOptionThatBeginsNoOtherName) {
  static constexpr auto parsed = parseArgTemplate<3>("-D/M,-DX/S,-E/M");
  const std::vector<std::string_view> words = {"-DX", "-DY", "-EX", "-E=Y", "-EE=F"};
  const ArgsRead read = ReadArgs(parsed.table(), words);
  ASSERT_EQ(read.fault, ArgsFault::none);
  EXPECT_EQ(read.slots[0].values, std::vector<std::string_view>{"Y"});
  EXPECT_TRUE(read.slots[1].given);
  EXPECT_EQ(read.slots[2].values, (std::vector<std::string_view>{"X", "Y", "E=F"}));
}

TEST(ReadArgs, FollowsTheTemplateItIsGiven) {
  static constexpr auto items = parseArgTemplate<4>("FROM/A,TO/A,Q=QUIET/S,AS");
  const auto readItems = [&](std::vector<std::string_view> words) -> std::optional<std::vector<ArgSlot>> {
    ArgsRead read = ReadArgs(items.table(), words);
    if (read.fault != ArgsFault::none) return std::nullopt;
    return std::move(read.slots);
  };

  const auto slots = readItems({"to", "b", "a", "QUIET"});
  ASSERT_TRUE(slots);
  ASSERT_EQ(slots->size(), 4U);
  EXPECT_EQ((*slots)[0].text, "a");
  EXPECT_EQ((*slots)[1].text, "b");
  EXPECT_TRUE((*slots)[2].given);
  EXPECT_FALSE((*slots)[3].given);
  EXPECT_EQ((*slots)[3].text, "");

  EXPECT_FALSE(readItems({"a"}));  // TO is required too
  EXPECT_TRUE(readItems({"a", "b", "c"}));
  EXPECT_FALSE(readItems({"a", "b", "c", "d"}));
}

TEST(ReadArgs, TellsTheFaultWithTheWordAndTheItemThatMadeIt) {
  struct Row {
    std::vector<std::string> words;
    ArgsFault fault;
    std::string word;
    std::size_t item = 0;
  };
  const Row rows[] = {
      {{"x.rev", "--verbose", "p"}, ArgsFault::unknownOption, "--verbose"},
      {{"-"}, ArgsFault::unknownOption, "-"},
      {{"x.rev", "-d", "A=1"}, ArgsFault::unknownOption, "-d"},  // an option is matched as spelled
      {{"x.rev", "-dA=1"}, ArgsFault::unknownOption, "-dA=1"},
      {{"x.rev", "--DRY-RUN"}, ArgsFault::unknownOption, "--DRY-RUN"},
      {{"x.rev", "-x=1"}, ArgsFault::unknownOption, "-x=1"},
      {{"x.rev", "--getFULLVER"}, ArgsFault::unknownOption, "--getFULLVER"},  // only a one-letter option is joined
      {{"x.rev", "--dry-runX"}, ArgsFault::unknownOption, "--dry-runX"},
      {{"a", "b", "c", "d"}, ArgsFault::extraWord, "d"},
      {{"a", "b", "c", "IB", "e", "f"}, ArgsFault::extraWord, "e"},
      {{"x.rev", "TARGET"}, ArgsFault::noValue, "TARGET"},
      {{"x.rev", "-D"}, ArgsFault::noValue, "-D"},
      {{"x.rev", "IB=1"}, ArgsFault::switchValue, "IB=1"},
      {{"x.rev", "--dry-run=yes"}, ArgsFault::switchValue, "--dry-run=yes"},
      {{"x.rev", "t.h", "TARGET=u.h"}, ArgsFault::givenTwice, "TARGET=u.h", 1},
      {{"x.rev", "TARGET", "a", "target", "b"}, ArgsFault::givenTwice, "target", 1},
      {{"a", "RV=b"}, ArgsFault::givenTwice, "RV=b", 0},
      {{}, ArgsFault::missingItem, "", 0},
      {{"VERBOSE", "TARGET=t.h"}, ArgsFault::missingItem, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    const std::vector<std::string_view> views(row.words.begin(), row.words.end());
    const ArgsRead read = ReadArgs(commandArgItems.table(), views);
    EXPECT_EQ(read.fault, row.fault);
    EXPECT_EQ(read.word, row.word);
    EXPECT_EQ(read.item, row.item);
  }
}

// The words taken by their place are told even when a later word does not fit: the one that took
// a place unforeseen is most often what made the later one wrong.
TEST(ReadArgs, TellsTheWordsThatFilledItemsByTheirPlace) {
  struct Row {
    std::vector<std::string> words;
    std::vector<std::string_view> placed;
  };
  const Row rows[] = {
      {{"x.rev", "TARGET=t.h", "p"}, {"x.rev", "p"}},
      {{"RV", "x.rev", "IB", "-D", "A=1"}, {}},
      {{"x.rev", "INCBULD", "TARGET=v.h", "PROTO=p"}, {"x.rev", "INCBULD"}},
      {{"a", "b", "--bad", "c"}, {"a", "b"}},
      {{"a", "b", "c", "d"}, {"a", "b", "c"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    const std::vector<std::string_view> views(row.words.begin(), row.words.end());
    std::vector<std::string_view> placed;
    for (const ArgSlot& slot : ReadArgs(commandArgItems.table(), views).slots) {
      if (slot.placed) placed.push_back(slot.text);
    }
    EXPECT_EQ(placed, row.placed);
  }
}

}  // namespace
}  // namespace quillet
