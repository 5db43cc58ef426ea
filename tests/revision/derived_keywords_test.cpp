/*
 * Pins down the keywords that a run makes itself: date, time and version texts from the counters,
 * and ISO and epoch forms of the moment. Expected values hang on one fixed stamp, 5 March 2024
 * 09:07:03 UTC, so a wrong digit shows which conversion went astray. The tests follow the data
 * upwards, from stamps and epoch text through the formatting functions to the objects that look
 * keywords up by name. Edge rows cover midnight, dates before 1978, 32-bit limits, zone offsets
 * and malformed input.
 */
#include "revision/derived_keywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "platform/clock.h"
#include "revision/late_keywords.h"
#include "support/test_system.h"

namespace quillet {
namespace {

using NameValue = std::pair<std::string, std::string>;

// Holds the counters and the moment that DerivedKeywords is built from. A test sets `counters`
// before it calls derive() or builds the keywords itself.
class DerivedKeywordsTest : public ::testing::Test {
 protected:
  // Every derived keyword's value at `now`, in the table's order.
  std::vector<NameValue> derive(platform::DateStamp now) {
    // Kept in the fixture so that a test can afterwards format the same moment with dateText() and
    // timeText() and compare.
    moment = now;
    DerivedKeywords keywords(counters, moment);
    std::vector<NameValue> entries;
    for (const std::string_view name : derivedKeywordNames) {
      const KeywordEntry* entry = keywords.find(name);
      // A missing name is reported and skipped, so the remaining names are still checked and the
      // shorter result fails the caller's comparison too.
      if (entry == nullptr) {
        ADD_FAILURE() << name << " is not made";
        continue;
      }
      EXPECT_TRUE(entry->derived) << entry->name;
      EXPECT_EQ(entry->name, name);
      // Copies into strings, so the result does not depend on `keywords`, which is gone once this
      // returns.
      entries.emplace_back(entry->name, entry->value);
    }
    return entries;
  }

  Counters counters;
  platform::DateStamp moment;
};

TEST_F(DerivedKeywordsTest, MakesTheNineKeywords) {
  counters = {.version = 1, .revision = 2, .build = 345};
  EXPECT_EQ(derive(testing::fixedDateStamp()), (std::vector<NameValue>{
                                                   {"DATE", "05.03.2024"},
                                                   {"TIME", "09:07:03"},
                                                   {"DAY", "5"},
                                                   {"MONTH", "3"},
                                                   {"YEAR", "2024"},
                                                   {"VERREV", "1.2"},
                                                   {"FULLVER", "1.2.345"},
                                                   {"FULLVERREV", "1.2.345"},
                                                   {"VERREVBUILD", "1.2.345"},
                                               }));
  EXPECT_EQ(dateText(moment).view(), "05.03.2024");
  EXPECT_EQ(timeText(moment).view(), "09:07:03");
}

// A derived keyword is the run's, whatever the revision file holds; the file's other entries and
// the moment's keywords are looked up as before.
TEST_F(DerivedKeywordsTest, HideRevisionFileEntriesOfTheSameName) {
  testing::TestSystem system;
  KeywordList list{system.memory};
  list.append("DATE", "1.1.1999");
  list.append("OWN", "x");
  moment = testing::fixedDateStamp();
  LateKeywords keywords(system, "version.rev", "version.h", {}, counters, moment);
  const KeywordEntry* date = lookUpKeyword(list, keywords, "DATE");
  // Stops the test here on null, since the next lines read through the pointer.
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->value, "05.03.2024");
  EXPECT_TRUE(date->derived);
  EXPECT_EQ(lookUpKeyword(list, keywords, "OWN")->value, "x");
  EXPECT_EQ(lookUpKeyword(list, keywords, "ISODATE")->value, "2024-03-05");
  EXPECT_EQ(lookUpKeyword(list, keywords, "NONE"), nullptr);
  EXPECT_TRUE(isLateKeyword("DATE")) << "the target guard knows it as the run's own";
}

// Uses the last tick of a day: minute 23 * 60 + 59 = 1439 and tick 59 * 50 + 49 = 2999. The 49
// ticks must be cut off; rounding them up would leave second 59 or move on to the next day.
TEST_F(DerivedKeywordsTest, DropsThePartOfASecondBeforeMidnight) {
  platform::DateStamp now = testing::fixedDateStamp();
  now.minute = 23 * 60 + 59;
  now.tick = 59 * platform::ticksPerSecond + 49;
  EXPECT_EQ(timeText(now).view(), "23:59:59");
  EXPECT_EQ(dateText(now).view(), "05.03.2024");
}

// Each counter carries its own sign, and a zero build is still printed. INT_MIN has no positive
// counterpart in an int, so formatting that negates the number first would overflow.
TEST_F(DerivedKeywordsTest, FormatsNegativeAndZeroCountersWithTheirSign) {
  counters = {.version = INT_MIN, .revision = -1, .build = 0};
  DerivedKeywords keywords(counters, moment);
  EXPECT_EQ(keywords.find("VERREV")->value, "-2147483648.-1");
  EXPECT_EQ(keywords.find("FULLVER")->value, "-2147483648.-1.0");
  EXPECT_EQ(keywords.find("VERREVBUILD")->value, "-2147483648.-1.0");
}

TEST_F(DerivedKeywordsTest, CurrentSecondsCountsDaysMinutesAndWholeSeconds) {
  struct Row {
    platform::DateStamp stamp;
    std::int64_t seconds;
  };
  // The count is days * 86400 + minutes * 60 + ticks / 50, from 1.1.1978. Day -1 at its last tick
  // gives -86400 + 86340 + 59 = -1, so the minutes and ticks count forward even when the day is
  // negative.
  const Row rows[] = {
      {{0, 0, 0}, 0},
      {{0, 0, 49}, 0},
      {{0, 0, 50}, 1},
      {{0, 1, 0}, 60},
      {{1, 0, 0}, 86400},
      {{2, 1439, 2999}, 2 * 86400 + 1439 * 60 + 59},
      {{-1, 1439, 2999}, -1},                        // 31.12.1977 23:59:59
      {{50000, 0, 0}, std::int64_t{50000} * 86400},  // past 2114, beyond 32 bits
  };
  for (const Row& row : rows) {
    EXPECT_EQ(currentSeconds(row.stamp), row.seconds)
        << row.stamp.days << "d " << row.stamp.minute << "m " << row.stamp.tick << "t";
  }
}

TEST_F(DerivedKeywordsTest, DatesAreRightFrom1970To9999) {
  struct Row {
    platform::ClockData fields;
    const char* date;
    const char* time;
  };
  // 1970 lies 2922 days before day 0 of the stamp, so its day is negative. The 2038 row is one
  // second past what a signed 32-bit count from 1970 holds, and the 2114 row is 2^32 seconds after
  // 1.1.1978.
  const Row rows[] = {
      {{.sec = 0, .min = 0, .hour = 0, .mday = 1, .month = 1, .year = 1970}, "01.01.1970", "00:00:00"},
      {{.sec = 59, .min = 59, .hour = 23, .mday = 31, .month = 12, .year = 1977}, "31.12.1977", "23:59:59"},
      {{.sec = 8, .min = 14, .hour = 3, .mday = 19, .month = 1, .year = 2038}, "19.01.2038", "03:14:08"},
      {{.sec = 16, .min = 28, .hour = 6, .mday = 7, .month = 2, .year = 2114}, "07.02.2114", "06:28:16"},
      {{.sec = 59, .min = 59, .hour = 23, .mday = 31, .month = 12, .year = 9999}, "31.12.9999", "23:59:59"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date);
    moment = platform::toDateStamp(row.fields, 0);
    DerivedKeywords dated(counters, moment);
    EXPECT_EQ(dated.find("DATE")->value, row.date);
    EXPECT_EQ(dated.find("TIME")->value, row.time);
    // YEAR, MONTH and DAY are plain numbers: January is "1" here but "01" within DATE.
    EXPECT_EQ(dated.find("YEAR")->value, std::to_string(row.fields.year));
    EXPECT_EQ(dated.find("MONTH")->value, std::to_string(row.fields.month));
    EXPECT_EQ(dated.find("DAY")->value, std::to_string(row.fields.mday));
  }
}

TEST(EpochSeconds, TakesPlainDecimalDigitsUpToTheLastSecondOf9999) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Leading zeros are harmless: the row with three of them has 13 digits, one more than the
  // limit's 12, so length alone must not decide. One second past the limit is refused, as are
  // signs, blanks, fractions, exponents and hex.
  const Row rows[] = {
      {"0", 0},
      {"1700000000", 1700000000},
      {"0001700000000", 1700000000},
      {"253402300799", latestEpochSeconds},
      {"253402300800", std::nullopt},
      {"99999999999999999999999999", std::nullopt},  // would overflow 64 bits
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1\n", std::nullopt},
      {"1.5", std::nullopt},
      {"1e9", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parseEpochSeconds(row.text), row.seconds) << '"' << row.text << '"';
  }
}

TEST(StampMoment, SourceDateEpochGivesItsMomentInUtc) {
  testing::TestSystem system;
  EXPECT_EQ(currentSeconds(stampMoment(system)), currentSeconds(system.clock)) << "unset: the system's clock";

  system.environment["SOURCE_DATE_EPOCH"] = "1700000000";
  // 1700000000 is 19675 whole days and 80000 seconds, and 80000 seconds are 22:13:20.
  const platform::DateStamp moment = stampMoment(system);
  EXPECT_EQ(dateText(moment).view(), "14.11.2023");
  EXPECT_EQ(timeText(moment).view(), "22:13:20");

  // A variable that is set but empty is an error, not the same as unset.
  for (const char* wrong : {"", "1700000000 ", "-5", "soon"}) {
    system.environment["SOURCE_DATE_EPOCH"] = wrong;
    try {
      stampMoment(system);
      // Reached only when stampMoment() returns instead of throwing.
      ADD_FAILURE() << '"' << wrong << "\" was taken";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), failure::EPOC) << wrong;
    }
  }
}

// The moment's keywords in the forms that tools read, in UTC and east and west of it by whole and
// half hours; EPOCH is the same moment in UTC whatever the zone.
TEST(MomentKeywords, GiveTheMomentInTheFormsThatToolsRead) {
  struct Row {
    platform::DateStamp now;
    // The size follows the table of names. A name added there without a value here leaves an empty
    // view, which then fails the comparison.
    std::array<std::string_view, momentKeywordNames.size()> values;  // in the names' order
  };
  // Builds a stamp from local clock fields and sets its offset in minutes east of UTC.
  const auto at = [](platform::ClockData fields, std::int32_t utcOffset) {
    platform::DateStamp stamp = platform::toDateStamp(fields, 49);
    stamp.utcOffset = utcOffset;
    return stamp;
  };
  const platform::ClockData march{.sec = 3, .min = 7, .hour = 9, .mday = 5, .month = 3, .year = 2024};
  // EPOCH subtracts the offset: at +05:30, 1709629623 - 330 * 60 = 1709609823. The -30 row guards
  // the sign, which whole hours alone would lose, as -30 / 60 is 0.
  const Row rows[] = {
      {testing::fixedDateStamp(), {"2024-03-05", "09:07:03", "2024-03-05T09:07:03Z", "1709629623"}},
      {at(march, 330), {"2024-03-05", "09:07:03", "2024-03-05T09:07:03+05:30", "1709609823"}},
      {at(march, -210), {"2024-03-05", "09:07:03", "2024-03-05T09:07:03-03:30", "1709642223"}},
      {at(march, -30), {"2024-03-05", "09:07:03", "2024-03-05T09:07:03-00:30", "1709631423"}},
      {at(march, 840), {"2024-03-05", "09:07:03", "2024-03-05T09:07:03+14:00", "1709579223"}},
      {platform::utcDateStamp(0), {"1970-01-01", "00:00:00", "1970-01-01T00:00:00Z", "0"}},
      {platform::utcDateStamp(latestEpochSeconds), {"9999-12-31", "23:59:59", "9999-12-31T23:59:59Z", "253402300799"}},
  };
  for (const Row& row : rows) {
    for (std::size_t index = 0; index < momentKeywordNames.size(); ++index) {
      EXPECT_EQ(momentKeywordValue(index, row.now), row.values[index]) << momentKeywordNames[index];
    }
  }
}

TEST(MomentKeywords, AreMadeOnlyForTheirNames) {
  const platform::DateStamp now = testing::fixedDateStamp();
  MomentKeywords keywords(now);
  const KeywordEntry* made = keywords.find("EPOCH");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, "EPOCH");
  EXPECT_EQ(made->value, "1709629623");
  EXPECT_TRUE(made->derived);
  // Compares pointers, not texts: a second lookup must give the very same entry.
  EXPECT_EQ(keywords.find("EPOCH"), made) << "made once";
  EXPECT_EQ(keywords.find("ISODATES"), nullptr);
  EXPECT_EQ(keywords.find("isodate"), nullptr);
  for (const std::string_view name : momentKeywordNames) EXPECT_TRUE(isMomentKeyword(name)) << name;
  // DATE belongs to the derived keywords, and the two groups must not claim each other's names.
  EXPECT_FALSE(isMomentKeyword("DATE"));
}

TEST(DerivedKeywords, AreMadeOnlyForTheirNames) {
  const Counters counters;
  const platform::DateStamp moment = testing::fixedDateStamp();
  DerivedKeywords keywords(counters, moment);
  const KeywordEntry* made = keywords.find("FULLVER");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(keywords.find("FULLVER"), made) << "made once";
  // Near misses: a longer name, the wrong case, a name of the moment's keywords, one that is in
  // neither table, and the empty name. find() and isDerivedKeyword() must agree on each.
  for (const std::string_view name : {"FULLVERS", "date", "ISODATE", "VERSION", ""}) {
    EXPECT_EQ(keywords.find(name), nullptr) << name;
    EXPECT_FALSE(isDerivedKeyword(name)) << name;
  }
  for (const std::string_view name : derivedKeywordNames) EXPECT_TRUE(isDerivedKeyword(name)) << name;
}

}  // namespace
}  // namespace quillet
