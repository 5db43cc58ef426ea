#include "platform/posix/zone_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "support/files.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using quillet::testing::readFile;

const fs::path zoneDirectory = "/usr/share/zoneinfo";

// Zones that take each path of the reader: no changes, offsets by the half and quarter hour,
// daylight saving time north and south, negative (Dublin) and two hours long (Troll), rules at
// times past midnight (Jerusalem, Santiago) and before it (Nuuk), changes listed to 2087
// (Casablanca), half an hour of daylight saving (Lord Howe).
constexpr const char* zones[] = {
    "Etc/UTC",           "Etc/GMT+5",         "Europe/Berlin",      "Europe/Dublin",       "America/New_York",
    "America/St_Johns",  "America/Sao_Paulo", "America/Nuuk",       "America/Santiago",    "Asia/Kolkata",
    "Asia/Jerusalem",    "Asia/Tehran",       "Australia/Sydney",   "Australia/Lord_Howe", "Pacific/Chatham",
    "Africa/Casablanca", "Antarctica/Troll",  "Pacific/Kiritimati",
};

// The offset that the C library gives the moment in the zone that TZ names.
std::int64_t libraryOffset(std::time_t moment) {
  std::tm local{};
  ::localtime_r(&moment, &local);
  const ClockData fields{.sec = local.tm_sec,
                         .min = local.tm_min,
                         .hour = local.tm_hour,
                         .mday = local.tm_mday,
                         .month = local.tm_mon + 1,
                         .year = local.tm_year + 1900};
  return secondsSince1970(toDateStamp(fields, 0)) - moment;
}

// Sets TZ for the test's time and puts the old value back after it.
class ZoneVariable {
 public:
  ZoneVariable() {
    if (const char* zone = std::getenv("TZ")) old_ = zone;
  }
  ~ZoneVariable() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneVariable(const ZoneVariable&) = delete;
  ZoneVariable& operator=(const ZoneVariable&) = delete;

  void set(const std::string& zone) const {
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::int64_t secondsOf(int year) {
  return secondsSince1970(
      toDateStamp(ClockData{.sec = 0, .min = 0, .hour = 0, .mday = 1, .month = 1, .year = year}, 0));
}

// Every moment of a sweep through the listed changes, the rule of the footer and the far
// future, and both seconds at each change that the sweep passes: the same offset as the C
// library's, reading the same file, from the first moment that the reader answers on.
TEST(ZoneFile, GivesTheOffsetThatTheCLibraryGives) {
  if (!fs::is_directory(zoneDirectory)) GTEST_SKIP() << "no time zone database in " << zoneDirectory;
  const ZoneVariable variable;
  int zonesRead = 0;
  for (const char* zone : zones) {
    const fs::path path = zoneDirectory / zone;
    if (!fs::is_regular_file(path)) continue;  // an older database may lack it
    ++zonesRead;
    SCOPED_TRACE(zone);
    variable.set(zone);
    const std::string bytes = readFile(path).value();
    int wrong = 0;
    bool answered = false;  // a moment before the zone's first change may be left to the C library
    const auto check = [&](std::int64_t moment) {
      const std::optional<std::int32_t> offset = zoneOffsetAt(bytes, moment);
      const std::int64_t expected = libraryOffset(static_cast<std::time_t>(moment));
      answered = answered || offset;
      if (offset == expected || (!answered && !offset) || ++wrong > 5) return;  // a few tell the fault
      ADD_FAILURE() << "at " << moment << ": " << (offset ? std::to_string(*offset) : "none") << ", C library "
                    << expected;
    };
    // Odd steps, so that the sweep falls at every time of day over the years.
    constexpr std::int64_t step = 86'400 + 3'661;
    for (const auto& [from, to] : {std::pair{1970, 2100}, std::pair{2437, 2440}, std::pair{9997, 9999}}) {
      std::int64_t before = secondsOf(from);
      check(before);
      for (std::int64_t moment = before + step; moment < secondsOf(to); before = moment, moment += step) {
        check(moment);
        if (libraryOffset(moment) == libraryOffset(before)) continue;
        std::int64_t low = before;  // the change lies in (low, high]
        std::int64_t high = moment;
        while (high - low > 1) {
          const std::int64_t middle = low + (high - low) / 2;
          (libraryOffset(middle) == libraryOffset(before) ? low : high) = middle;
        }
        check(low);
        check(high);
      }
    }
    EXPECT_TRUE(answered);
  }
  if (zonesRead == 0) GTEST_SKIP() << "none of the zones is in " << zoneDirectory;
}

// A file cut anywhere is refused, never misread, and a zone that is not there is UTC.
TEST(ZoneFile, RefusesWhatItCannotReadWhole) {
  const fs::path path = zoneDirectory / "Europe/Berlin";
  if (!fs::is_regular_file(path)) GTEST_SKIP() << "no " << path;
  const std::string bytes = readFile(path).value();
  const std::int64_t moment = secondsOf(2030) + 200 * 86'400;
  ASSERT_EQ(zoneOffsetAt(bytes, moment), 7'200);
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_EQ(zoneOffsetAt(std::string_view(bytes).substr(0, size), moment), std::nullopt) << size;
  }
  EXPECT_EQ(zoneFileOffsetAt(path.c_str(), moment), 7'200);
  EXPECT_EQ(zoneFileOffsetAt("/nonexistent/localtime", moment), 0);
  // A zone that counts leap seconds shows a second that offsets cannot.
  const fs::path leaping = zoneDirectory / "right/Europe/Berlin";
  if (fs::is_regular_file(leaping)) {
    EXPECT_EQ(zoneFileOffsetAt(leaping.c_str(), moment), std::nullopt);
  }
}

}  // namespace
}  // namespace quillet::platform
