#include "text/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::text {
namespace {

struct Row {
  std::string format;
  std::vector<FormatArg> args;
  std::string expected;
};

TEST(Format, ExpandsEachDirective) {
  constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
  // The arguments view their texts, which must outlive the rows.
  const std::string long5000(5000, 'p'), long300(300, 'a'), long512(512, 'a');
  const Row rows[] = {
      {"%ld", {0}, "0"},
      {"%ld", {77}, "77"},
      {"%ld", {-5}, "-5"},
      {"%ld", {most}, "2147483647"},
      {"%ld", {least}, "-2147483648"},
      {"%02.2ld", {5}, "05"},
      {"%02.2ld", {0}, "00"},
      {"%02.2ld", {59}, "59"},
      {"%02.2ld", {123}, "123"},  // the width is a minimum: nothing is cut
      {"%04.4ld", {2024}, "2024"},
      {"%04.4ld", {7}, "0007"},
      {"%04.4ld", {-7}, "-007"},  // the sign comes before the fill
      {"%02.2ld.%02.2ld.%04.4ld", {5, 3, 2024}, "05.03.2024"},
      {"%02.2ld:%02.2ld:%02.2ld", {9, 7, 3}, "09:07:03"},
      {"%ld.%ld.%ld", {1, 4, 78}, "1.4.78"},
      {"%s", {"abc"}, "abc"},
      {"%s", {""}, ""},
      {"%s", {"100%ld $ {x}"}, "100%ld $ {x}"},                       // an argument is never read as a format
      {"%s", {std::string_view("a\0b", 3)}, std::string("a\0b", 3)},  // a 0 byte is a byte
      {"Error: Could not open %s V%ld\n", {"utility.library", 37}, "Error: Could not open utility.library V37\n"},
      {"\x1b[0;1m%ld\x1b[0m", {78}, "\x1b[0;1m78\x1b[0m"},
      {"Date=%s Time=%s\n", {"05.03.2024", "09:07:03"}, "Date=05.03.2024 Time=09:07:03\n"},
      {"no directive\r\n\t\x1b\x7f\xff", {}, "no directive\r\n\t\x1b\x7f\xff"},
      {"", {}, ""},
      {"100%%", {}, "100%"},
      {"%5s|%-5s|%5ld", {"ab", "cd", -12}, "   ab|cd   |  -12"},
      // Texts longer than a message of ordinary length, crossing that length at every kind of append.
      {"%s", {long5000}, long5000},
      {std::string(510, 'f') + "%ld|", {1234}, std::string(510, 'f') + "1234|"},
      {"%s%600s", {long300, "b"}, long300 + std::string(599, ' ') + "b"},
      {"%s%ld", {long512, 7}, long512 + "7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("format \"" + row.format + "\"");
    EXPECT_EQ(expandFormat(row.format, row.args), row.expected);
  }
}

// The in-place builder must give what the engine gives for the same zero-filled number.
TEST(NumberText, GivesWhatTheFormatEngineGives) {
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t number : {std::int64_t{0}, std::int64_t{7}, std::int64_t{-7}, std::int64_t{59},
                                    std::int64_t{2024}, std::int64_t{123456}, least, most}) {
    for (const std::size_t width : {0, 1, 2, 4}) {
      SCOPED_TRACE(::testing::Message() << number << " in " << width);
      const std::string format = "%0" + std::to_string(width) + "ld";
      EXPECT_EQ(NumberText().number(number, width).view(), formatText(width == 0 ? "%ld" : format, number));
    }
  }
  EXPECT_EQ(NumberText().number(-1).put('.').number(least).put('.').number(least).view(),
            "-1.-9223372036854775808.-9223372036854775808");
}

TEST(Format, VariadicFormTakesNumbersAndTexts) {
  const std::string path = "version.rev";
  const std::int32_t build = -1;
  EXPECT_EQ(formatText("\"%s\" %ld %s", path, build, std::string_view("x")), "\"version.rev\" -1 x");
}

TEST(Format, ArgumentsThatDoNotMatchTheDirectivesAreTheCallersFault) {
  const Row rows[] = {
      {"%ld", {}, ""},                            // too few
      {"%ld %ld", {1}, ""},                       // too few
      {"plain", {1}, ""},                         // too many
      {"%s", {"a", "b"}, ""},                     // too many
      {"%ld", {"text"}, ""},                      // a text for a number
      {"%s", {5}, ""},                            // a number for a text
      {"%02.2ld", {"05"}, ""}, {"abc%", {}, ""},  // the format ends inside a directive
      {"%02.2l", {5}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("format \"" + row.format + "\"");
    EXPECT_THROW(expandFormat(row.format, row.args), std::logic_error);
  }
}

}  // namespace
}  // namespace quillet::text
