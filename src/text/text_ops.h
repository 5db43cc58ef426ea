#pragma once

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

// The text as a message shows it: each control character (codes 0 to 31 and 127) becomes "\x"
// and two lower-case hexadecimal digits, so that a path cannot drive the terminal. Every other
// byte stays as it is, a backslash too, so that a text without control characters is shown
// unchanged.
std::string escapeControls(std::string_view text);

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
  // number ends before it. Inline, since a width's digits are taken one call each.
  bool take(char c) {
    std::uint32_t digit = base_;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    if (digit >= base_) return false;
    magnitude_ = magnitude_ * base_ + digit;
    return true;
  }

  // The number read so far; a prefix without digits reads as 0. The arithmetic is 32-bit and
  // wraps.
  std::int32_t value() const;

 private:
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
