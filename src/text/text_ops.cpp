#include "text/text_ops.h"

#include <algorithm>

namespace quillet::text {

std::string escapeControls(std::string_view text) {
  constexpr std::string_view hexDigits = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code != 0x7f) {
      shown.push_back(c);
    } else {
      shown.append("\\x").push_back(hexDigits[code >> 4]);
      shown.push_back(hexDigits[code & 0xf]);
    }
  }
  return shown;
}

std::string_view skipBlanks(std::string_view text) {
  const auto first = std::ranges::find_if_not(text, isBlank);
  return text.substr(static_cast<std::size_t>(first - text.begin()));
}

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

std::int32_t NumberReader::value() const {
  return static_cast<std::int32_t>(negative_ ? 0 - magnitude_ : magnitude_);
}

ParsedNumber parseNumber(std::string_view text) {
  const std::string_view rest = skipBlanks(text);
  NumberReader reader;
  if (rest.empty() || !reader.begin(rest.front())) return {};
  std::size_t at = text.size() - rest.size() + 1;
  while (at < text.size() && reader.take(text[at])) ++at;
  return {.value = reader.value(), .count = at};
}

}  // namespace quillet::text
