#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillet::text {

// A blank is any character of code 1 to 32: space, tab, line ends and the other control
// characters. The byte 0 and codes from 127 on are not blanks.
constexpr bool isBlank(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// The text from its first character that is not a blank.
std::string_view skipBlanks(std::string_view text);

// The text without the blanks at its end.
std::string_view trimTrailingBlanks(std::string_view text);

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
