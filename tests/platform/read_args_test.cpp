#include "platform/read_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"

namespace quillet::platform {
namespace {

// The items of the program's template, in its order; the first three are texts.
constexpr const char* itemNames[] = {"REVFILE", "TARGET", "PROTO", "IB", "IR", "IV", "VERBOSE"};
constexpr std::size_t textItems = 3;

// The slots as "REVFILE=x.rev IB": each given item, with its value when it is a text.
std::string shown(const std::vector<ArgSlot>& slots) {
  std::string out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].given) continue;
    if (!out.empty()) out += ' ';
    out += i < std::size(itemNames) ? itemNames[i] : "?";
    if (i < textItems) out.append("=").append(slots[i].text);
  }
  return out;
}

std::optional<std::vector<ArgSlot>> read(const std::vector<std::string>& words) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  return ReadArgs(commandTemplate, views);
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
      {{"x.rev", "TARGET=a=b"}, "REVFILE=x.rev TARGET=a=b"},  // the first "=" ends the name
      {{"a=b.rev"}, "REVFILE=a=b.rev"},  // a word whose "=" follows no name is a word
      {{"x rev", "dir/t h"}, "REVFILE=x rev TARGET=dir/t h"},  // the shell has split the words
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
      {},                                 // REVFILE is required
      {"VERBOSE"},                        // a switch alone gives no REVFILE
      {"TARGET=t.h", "PROTO", "p"},
      {"a", "b", "c", "d"},               // more words than text items
      {"RV=a", "b", "c", "d"},
      {"x.rev", "TARGET"},                // a name without its value
      {"RV"},
      {"x.rev", "IB=1"},                  // a value given to a switch
      {"x.rev", "debug=yes"},
      {"x.rev", "VERBOSE="},
      {"RV=a", "REVFILE=b"},              // a text item given twice, by either name
      {"a", "RV=b"},
      {"x.rev", "TARGET", "a", "target=b"},
      {"x.rev", "t.h", "TARGET=u.h"},
  };
  for (const auto& words : rejected) {
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_FALSE(read(words));
  }
}

TEST(ReadArgs, KeepsLongValuesWhole) {
  const std::string longPath = std::string(1500, 'p') + ".h";
  for (const std::vector<std::string>& words : {std::vector<std::string>{"RV=" + longPath},
                                                std::vector<std::string>{"RV", longPath},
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

TEST(ReadArgs, FollowsTheTemplateItIsGiven) {
  constexpr std::string_view itemTemplate = "FROM/A,TO/A,Q=QUIET/S,AS";
  const auto readItems = [&](std::vector<std::string_view> words) { return ReadArgs(itemTemplate, words); };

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

}  // namespace
}  // namespace quillet::platform
