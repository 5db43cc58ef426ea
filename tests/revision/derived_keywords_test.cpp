#include "revision/derived_keywords.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "support/test_system.h"

namespace quillet {
namespace {

using NameValue = std::pair<std::string, std::string>;

class DerivedKeywordsTest : public ::testing::Test {
 protected:
  std::vector<NameValue> derive(platform::DateStamp now) {
    addDerivedKeywords(list, info, now);
    std::vector<NameValue> entries;
    for (const KeywordEntry& entry : list) {
      EXPECT_TRUE(entry.derived) << entry.name;
      entries.emplace_back(entry.name, entry.value);
    }
    return entries;
  }

  testing::ExhaustibleMemory memory;
  KeywordList list{memory};
  RevisionInfo info;
};

TEST_F(DerivedKeywordsTest, AddsTheNineKeywordsInTheirOrder) {
  info.version = 1;
  info.revision = 2;
  info.build = 345;
  EXPECT_EQ(derive(testing::fixedDateStamp()), (std::vector<NameValue>{
                                                    {"VERREVBUILD", "1.2.345"},
                                                    {"FULLVERREV", "1.2.345"},
                                                    {"FULLVER", "1.2.345"},
                                                    {"VERREV", "1.2"},
                                                    {"YEAR", "2024"},
                                                    {"MONTH", "3"},
                                                    {"DAY", "5"},
                                                    {"TIME", "09:07:03"},
                                                    {"DATE", "05.03.2024"},
                                                }));
  EXPECT_EQ(info.dateText, "05.03.2024");
  EXPECT_EQ(info.timeText, "09:07:03");
}

TEST_F(DerivedKeywordsTest, HidesRevisionFileEntriesOfTheSameName) {
  list.append("DATE", "1.1.1999");
  list.append("OWN", "x");
  addDerivedKeywords(list, info, testing::fixedDateStamp());
  EXPECT_EQ(list.findKeyword("DATE")->value, "05.03.2024");
  ASSERT_EQ(list.size(), 11u);
  // The file's entries stay behind the derived ones, in their order.
  auto fileEntry = std::next(list.begin(), 9);
  EXPECT_EQ(fileEntry->value, "1.1.1999");
  EXPECT_FALSE(fileEntry->derived);
  EXPECT_EQ((++fileEntry)->name, "OWN");
}

TEST_F(DerivedKeywordsTest, DropsThePartOfASecondBeforeMidnight) {
  platform::DateStamp now = testing::fixedDateStamp();
  now.minute = 23 * 60 + 59;
  now.tick = 59 * platform::ticksPerSecond + 49;
  derive(now);
  EXPECT_EQ(info.timeText, "23:59:59");
  EXPECT_EQ(info.dateText, "05.03.2024");
}

TEST_F(DerivedKeywordsTest, FormatsNegativeAndZeroCountersWithTheirSign) {
  info.version = INT_MIN;
  info.revision = -1;
  info.build = 0;
  derive(testing::fixedDateStamp());
  EXPECT_EQ(list.findKeyword("VERREV")->value, "-2147483648.-1");
  EXPECT_EQ(list.findKeyword("FULLVER")->value, "-2147483648.-1.0");
  EXPECT_EQ(list.findKeyword("VERREVBUILD")->value, "-2147483648.-1.0");
}

TEST_F(DerivedKeywordsTest, CurrentSecondsCountsDaysMinutesAndWholeSeconds) {
  struct Row {
    platform::DateStamp stamp;
    std::uint32_t seconds;
  };
  const Row rows[] = {
      {{0, 0, 0}, 0},
      {{0, 0, 49}, 0},
      {{0, 0, 50}, 1},
      {{0, 1, 0}, 60},
      {{1, 0, 0}, 86400},
      {{2, 1439, 2999}, 2 * 86400 + 1439 * 60 + 59},
      // Past 2046 the count no longer fits 31 bits; it stays a plain unsigned count.
      {{30000, 0, 0}, 30000u * 86400u},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(currentSeconds(row.stamp), row.seconds)
        << row.stamp.days << "d " << row.stamp.minute << "m " << row.stamp.tick << "t";
  }
  EXPECT_EQ(platform::Amiga2Date(currentSeconds(testing::fixedDateStamp())).year, 2024);
}

TEST(DerivedKeywords, ExhaustedMemoryKeepsTheKeywordsAddedBefore) {
  bool completed = false;
  for (std::size_t left = 0; left < 100 && !completed; ++left) {
    SCOPED_TRACE(::testing::Message() << left << " allocations left");
    testing::ExhaustibleMemory memory;
    KeywordList list{memory};
    RevisionInfo info;
    memory.allocationsLeft = left;
    try {
      addDerivedKeywords(list, info, testing::fixedDateStamp());
      completed = true;
    } catch (const std::bad_alloc&) {
      memory.allocationsLeft.reset();
      ASSERT_LT(list.size(), 9u);
      // The texts in info are set only once their keyword is in the list.
      EXPECT_EQ(info.dateText.empty(), list.findKeyword("DATE") == nullptr);
      EXPECT_EQ(info.timeText.empty(), list.findKeyword("TIME") == nullptr);
    }
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace quillet
