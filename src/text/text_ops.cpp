/*
 * Helpers for showing text in messages, cutting blanks and reading numbers. Parsing skips blanks,
 * lets begin choose the base or sign from one character, then has takeDigits consume the run of
 * digits. The reader keeps its state between calls, so the same number may also arrive in pieces.
 */
#include "text/text_ops.h"

#include <algorithm>

namespace quillet::text {

std::string escapeControls(std::string_view text) {
  constexpr std::string_view hexDigits = "0123456789abcdef";
  constexpr unsigned char firstPrintable = ' ';
  constexpr unsigned char deleteCode = 0x7f;
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 on compare above the blank and pass unchanged where char
    // is signed. Code 27 gives 27 / 16 = 1 and 27 % 16 = 11, shown as "\x1b".
    const auto code = static_cast<unsigned char>(c);
    if (code >= firstPrintable && code != deleteCode) {
      shown.push_back(c);
    } else {
      shown.append("\\x").push_back(hexDigits[code / hexDigits.size()]);
      shown.push_back(hexDigits[code % hexDigits.size()]);
    }
  }
  return shown;
}

std::string_view skipBlanks(std::string_view text) { return text.substr(runEnd(text, 0, isBlank)); }

std::string_view trimTrailingBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool NumberReader::begin(char c) {
  *this = NumberReader();
  switch (c) {
    case '%': base_ = 2; return true;
    case '$': base_ = 16; return true;
    case '-': negative_ = true; return true;
    default: return take(c);
  }
}

// Negated while unsigned, where wrapping is defined: "-2147483648" reads as the lowest 32-bit
// value.
std::int32_t NumberReader::value() const { return static_cast<std::int32_t>(negative_ ? 0 - magnitude_ : magnitude_); }

std::size_t NumberReader::takeDigits(std::string_view text, std::size_t at) {
  // digitValue(c) < base_, in byte arithmetic that the compiler can do many bytes at a time.
  const auto decimals = static_cast<std::uint8_t>(std::min(base_, 10u));
  // No letter passes in bases 2 and 10, since nothing is below 0; base 16 allows six.
  const auto letters = static_cast<std::uint8_t>(base_ > 10 ? base_ - 10 : 0);
  const std::size_t end = runEnd(text, at, [decimals, letters](char c) {
    return static_cast<std::uint8_t>(c - '0') < decimals || static_cast<std::uint8_t>((c | 0x20) - 'a') < letters;
  });
  // The arithmetic is modulo 2^32, which divides base^32 for each base (2, 10 and 16): a digit
  // followed by 32 others no longer counts, nor does the magnitude before it.
  constexpr std::size_t lastCounting = 32;
  if (end - at > lastCounting) {
    magnitude_ = 0;
    at = end - lastCounting;
  }
  for (; at < end; ++at) take(text[at]);
  return end;
}

ParsedNumber parseNumber(std::string_view text) {
  const std::string_view rest = skipBlanks(text);
  NumberReader reader;
  if (rest.empty() || !reader.begin(rest.front())) return {};
  // Positions are those of the whole text, so the end found is also the count, blanks included: "
  // $1f" starts its digits at 5 - 3 + 1 = 3 and gives 31 with a count of 5.
  const std::size_t end = reader.takeDigits(text, text.size() - rest.size() + 1);
  return {.value = reader.value(), .count = end};
}

}  // namespace quillet::text
