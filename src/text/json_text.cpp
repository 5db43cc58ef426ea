#include "text/json_text.h"

#include <cstddef>

namespace quillet::text {
namespace {

constexpr std::string_view replacement = "\\ufffd";

// The range that the first continuation byte after `lead` must lie in, which rules out overlong
// forms, surrogates and codes above U+10FFFF; {0, 0} when `lead` begins no character of two bytes
// or more.
struct Range {
  unsigned char low;
  unsigned char high;
};

constexpr Range firstContinuation(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {0x80, 0xBF};
  if (lead == 0xE0) return {0xA0, 0xBF};
  if (lead == 0xED) return {0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {0x80, 0xBF};
  if (lead == 0xF0) return {0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {0x80, 0xBF};
  if (lead == 0xF4) return {0x80, 0x8F};
  return {0, 0};
}

constexpr std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0xE0) return 2;
  return lead < 0xF0 ? 3 : 4;
}

// The length of the well-formed character of two bytes or more at the start of `bytes`, or 0 when
// there is none; then `piece` is the length of the longest start of one, at least 1.
std::size_t characterLength(std::string_view bytes, std::size_t& piece) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const Range first = firstContinuation(lead);
  piece = 1;
  if (first.high == 0) return 0;
  const std::size_t length = sequenceLength(lead);
  for (std::size_t at = 1; at < length; ++at) {
    if (at == bytes.size()) return 0;
    const auto next = static_cast<unsigned char>(bytes[at]);
    const Range range = at == 1 ? first : Range{0x80, 0xBF};
    if (next < range.low || next > range.high) return 0;
    piece = at + 1;
  }
  return length;
}

void appendEscaped(std::string& out, unsigned char c) {
  constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  out += "\\u00";
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  while (!bytes.empty()) {
    const auto c = static_cast<unsigned char>(bytes[0]);
    if (c >= 0x80) {
      std::size_t piece = 0;
      const std::size_t length = characterLength(bytes, piece);
      if (length == 0) {
        out += replacement;
        bytes.remove_prefix(piece);
      } else {
        out += bytes.substr(0, length);
        bytes.remove_prefix(length);
      }
      continue;
    }
    if (c < 0x20 || c == '"' || c == '\\') {
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
    bytes.remove_prefix(1);
  }
  out += '"';
}

}  // namespace quillet::text
