#include "text/text_ops.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

namespace quillet::text {
namespace {

// Shows control characters and bytes above 126 in a failure message.
std::string visible(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 32 && code < 127) {
      shown += c;
    } else {
      shown += "\\x" + std::string(1, "0123456789abcdef"[code >> 4]) + "0123456789abcdef"[code & 15];
    }
  }
  return shown;
}

TEST(ParseNumber, ReadsEveryNotation) {
  constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
  struct Row {
    std::string text;
    std::int32_t value;
    std::size_t count;
  };
  const Row rows[] = {
      {"42", 42, 2},
      {"  42abc", 42, 4},
      {"\t7", 7, 2},
      {"\r\n 3", 3, 4},
      {"12 34", 12, 2},
      {"007", 7, 3},
      {"0", 0, 1},
      {"-17", -17, 3},
      {"-0", 0, 2},
      {"$1F", 31, 3},
      {"$ff", 255, 3},
      {"$fG", 15, 2},
      {"$7fffffff", 2147483647, 9},
      {"$FFFFFFFF", -1, 9},
      {"%101", 5, 4},
      {"%1012", 5, 4},  // 2 is no binary digit
      {"%", 0, 1},      // a prefix without digits reads as 0 and counts
      {"$", 0, 1},
      {"-", 0, 1},
      {"  $", 0, 3},
      {"-$10", 0, 1},  // after the sign only decimal digits count
      {"-%1", 0, 1},
      {"2147483647", 2147483647, 10},
      {"2147483648", least, 10},  // 32-bit arithmetic wraps
      {"-2147483648", least, 11},
      {"4294967297", 1, 10},
      // However long the digits, each counts as the wrapping arithmetic has it.
      {"1" + std::string(30, '0') + "4", least + 4, 32},
      {"1" + std::string(31, '0') + "4", 4, 33},
      {std::string(33, '9'), -1, 33},
      {std::string(100, '7'), 1908874353, 100},
      {"$1" + std::string(7, '0') + "5", 5, 10},
      {"$" + std::string(40, 'f') + "g", -1, 41},
      {"%1" + std::string(31, '0') + "1", 1, 34},
      {"%" + std::string(40, '1') + "2", -1, 41},
      {"+5", 0, 0},  // there is no plus sign
      {"", 0, 0},
      {"   ", 0, 0},
      {"abc", 0, 0},
      {"A", 0, 0},
      // clang-format off
      {"\x7f" "5", 0, 0},  // code 127 is no blank
      {std::string("\0" "5", 2), 0, 0},
      {std::string("5\0" "5", 3), 5, 1},
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("text \"" + visible(row.text) + "\"");
    const ParsedNumber parsed = parseNumber(row.text);
    EXPECT_EQ(parsed.value, row.value);
    EXPECT_EQ(parsed.count, row.count);
  }
}

// Every byte, as what begins a number and as a digit of each base, also in runs long enough to be
// tested many bytes at a time.
TEST(ParseNumber, TellsEveryCodeApart) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    const char c = static_cast<char>(code);
    EXPECT_EQ(mayBeginNumber(c), parseNumber(std::string(1, c) + "1").count > 0);
    const std::string run(40, c);
    EXPECT_EQ(parseNumber("1" + run).count == 41, code >= '0' && code <= '9');
    EXPECT_EQ(parseNumber("$" + run).count == 41, std::isxdigit(code) != 0);
    EXPECT_EQ(parseNumber("%" + run).count == 41, code == '0' || code == '1');
  }
}

TEST(SkipBlanks, SkipsCodesOneToThirtyTwoOnly) {
  struct Row {
    std::string text;
    std::string rest;
  };
  const Row rows[] = {
      {"abc", "abc"},
      {"  \t\r\nabc ", "abc "},
      {"\x01\x1f\x20x", "x"},
      {" !", "!"},
      {"", ""},
      {" \t ", ""},
      {" \x7f", "\x7f"},  // DEL is no blank
      {" \x80x", "\x80x"},
      {" \xa0x", "\xa0x"},  // nor is a no-break space of Latin-1
      {" \xffx", "\xffx"},
      {std::string(" \0 x", 4), std::string("\0 x", 3)},  // nor the byte 0
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("text \"" + visible(row.text) + "\"");
    EXPECT_EQ(skipBlanks(row.text), row.rest);
  }
}

TEST(AsciiUpper, RaisesOnlyTheAsciiLetters) {
  EXPECT_EQ(asciiUpper('a'), 'A');
  EXPECT_EQ(asciiUpper('z'), 'Z');
  // The neighbours of the letters, upper case, digits and bytes of other encodings stay.
  for (const char c : {'`', '{', '@', '[', 'A', 'Z', '0', '_', '\0', '\xe9', '\xff'}) {
    EXPECT_EQ(asciiUpper(c), c) << visible(std::string(1, c));
  }
}

TEST(TrimTrailingBlanks, DropsOnlyTheBlanksAtTheEnd) {
  struct Row {
    std::string text;
    std::string kept;
  };
  const Row rows[] = {
      {"abc", "abc"},
      {"  a b \t\r\n", "  a b"},
      {"", ""},
      {" \t\n", ""},
      {"x\x7f", "x\x7f"},
      {"x\xa0", "x\xa0"},
      {std::string("x\0 ", 3), std::string("x\0", 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("text \"" + visible(row.text) + "\"");
    EXPECT_EQ(trimTrailingBlanks(row.text), row.kept);
  }
}

TEST(EscapeControls, ShowsControlCharactersAndNothingElseEscaped) {
  using namespace std::string_literals;
  struct Row {
    std::string text, shown;
  };
  const Row rows[] = {
      {"version.rev", "version.rev"},
      {"", ""},
      // A backslash, bytes above 127 and every printable byte stay as they are.
      {"dir\\x1b/caf\xc3\xa9 ~!{}.h", "dir\\x1b/caf\xc3\xa9 ~!{}.h"},
      {"\x1b]0;pwned\a\x1b[2J.rev", "\\x1b]0;pwned\\x07\\x1b[2J.rev"},
      // clang-format off
      {"a\rb\nc\td\x7f" "e\x1f" " ", "a\\x0db\\x0ac\\x09d\\x7fe\\x1f "},
      // clang-format on
      {"p\0junk"s, "p\\x00junk"},
  };
  for (const Row& row : rows) EXPECT_EQ(escapeControls(row.text), row.shown) << visible(row.text);
}

}  // namespace
}  // namespace quillet::text
