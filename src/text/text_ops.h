#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::text {

// A blank is any character of code 1 to 32: space, tab, line ends and the other control
// characters. The byte 0 and codes from 127 on are not blanks.
constexpr bool isBlank(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// `c` in upper case when it is an ASCII letter, and as it is otherwise, whatever the locale: the
// words of the command line and the names they are held to are ASCII.
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Where the run of characters for which `belongs` holds, from `at`, ends. Whole blocks are tested
// first, in a loop without an early exit that the compiler can do many bytes at a time: a long
// run costs about what copying it does.
template <typename Belongs>
std::size_t runEnd(std::string_view text, std::size_t at, Belongs belongs) {
  // Most runs are short, and end before a block would.
  constexpr std::size_t shortRun = 16;
  for (const std::size_t near = at + std::min(shortRun, text.size() - at); at < near; ++at) {
    if (!belongs(text[at])) return at;
  }
  constexpr std::size_t block = 32;
  while (text.size() - at >= block) {
    unsigned count = 0;
    for (std::size_t i = 0; i < block; ++i) count += belongs(text[at + i]) ? 1 : 0;
    if (count != block) break;
    at += block;
  }
  while (at < text.size() && belongs(text[at])) ++at;
  return at;
}

// The text as a message shows it: each control character (codes 0 to 31 and 127) becomes "\x"
// and two lower-case hexadecimal digits, so that a path cannot drive the terminal. Every other
// byte stays as it is, a backslash too, so that a text without control characters is shown
// unchanged.
std::string escapeControls(std::string_view text);

// Whether `c` may begin what parseNumber reads: a blank, a prefix or sign, or a decimal digit.
// All of these have codes below 64, so that one test of a bit decides, as is worth it for a test
// made at every placeholder.
constexpr bool mayBeginNumber(char c) {
  constexpr std::uint64_t starts = [] {
    std::uint64_t bits = 0;
    for (unsigned code = 0; code < 64; ++code) {
      const char d = static_cast<char>(code);
      if (isBlank(d) || d == '%' || d == '$' || d == '-' || (d >= '0' && d <= '9')) bits |= std::uint64_t{1} << code;
    }
    return bits;
  }();
  const auto code = static_cast<unsigned char>(c);
  return code < 64 && ((starts >> code) & 1) != 0;
}

// The text from its first character that is not a blank.
std::string_view skipBlanks(std::string_view text);

// The text without the blanks at its end.
std::string_view trimTrailingBlanks(std::string_view text);

// Reads a number one character at a time, so that a number cut into pieces reads as it would
// whole: parseNumber is this reader run over a text.
class NumberReader {
 public:
  // Takes `c` when it begins a number: "%" (binary), "$" (hexadecimal), "-" (negative decimal) or
  // a decimal digit. False, and nothing taken, otherwise.
  bool begin(char c);

  // Takes `c` when it is a digit of the number's base. False, and nothing taken, otherwise: the
  // number ends before it.
  bool take(char c) {
    const std::uint32_t digit = digitValue(c);
    if (digit >= base_) return false;
    magnitude_ = magnitude_ * base_ + digit;
    return true;
  }

  // Takes the digits of the number's base that `text` holds from `at`, as many calls of take
  // would, and returns where they end. However many there are, only the last few are worked
  // through, so that a long run of them costs about what finding its end does.
  std::size_t takeDigits(std::string_view text, std::size_t at);

  // The number read so far; a prefix without digits reads as 0. The arithmetic is 32-bit and
  // wraps.
  std::int32_t value() const;

 private:
  // The value of `c` as a digit, up to base 16; 16 for a character that is none.
  static constexpr std::uint32_t digitValue(char c) {
    const auto decimal = static_cast<std::uint8_t>(c - '0');
    const auto letter = static_cast<std::uint8_t>((c | 0x20) - 'a');  // either case
    constexpr std::uint32_t decimalDigits = 10;
    constexpr std::uint32_t noDigit = 16;
    return decimal < decimalDigits ? decimal : letter < noDigit - decimalDigits ? letter + decimalDigits : noDigit;
  }

  std::uint32_t base_ = 10;
  bool negative_ = false;
  std::uint32_t magnitude_ = 0;  // unsigned, so that overflow wraps as the counters' arithmetic does
};

struct ParsedNumber {
  std::int32_t value = 0;
  std::size_t count = 0;  // characters used: blanks, prefix or sign, digits; 0 when none was a number
};

// Reads a number at the start of `text`, after blanks: decimal digits, "-" and decimal digits,
// "$" and hexadecimal digits, or "%" and binary digits. Reading stops at the first character that
// is not a digit of the base. A prefix without digits reads as 0 and counts; a text that begins
// with none of these reads as 0 with a count of 0. The arithmetic is 32-bit and wraps.
ParsedNumber parseNumber(std::string_view text);

}  // namespace quillet::text
