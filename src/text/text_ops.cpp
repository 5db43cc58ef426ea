#include "text/text_ops.h"

#include <algorithm>
#include <optional>

namespace quillet::text {
namespace {

std::optional<std::uint32_t> digitValue(char c, std::uint32_t base) {
  std::uint32_t digit = base;
  if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
  if (digit >= base) return std::nullopt;
  return digit;
}

}  // namespace

std::string_view skipBlanks(std::string_view text) {
  const auto first = std::ranges::find_if_not(text, isBlank);
  return text.substr(static_cast<std::size_t>(first - text.begin()));
}

std::string_view trimTrailingBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

ParsedNumber parseNumber(std::string_view text) {
  const std::string_view rest = skipBlanks(text);
  if (rest.empty()) return {};
  std::uint32_t base = 10;
  bool negative = false;
  std::size_t at = text.size() - rest.size();
  switch (rest.front()) {
    case '%': base = 2; ++at; break;
    case '$': base = 16; ++at; break;
    case '-': negative = true; ++at; break;
    default:
      if (!digitValue(rest.front(), 10)) return {};
  }
  // Unsigned, so that overflow wraps as the 32-bit arithmetic of the counters does.
  std::uint32_t value = 0;
  for (; at < text.size(); ++at) {
    const auto digit = digitValue(text[at], base);
    if (!digit) break;
    value = value * base + *digit;
  }
  if (negative) value = 0 - value;
  return {.value = static_cast<std::int32_t>(value), .count = at};
}

}  // namespace quillet::text
