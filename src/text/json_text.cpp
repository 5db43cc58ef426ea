#include "text/json_text.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace quillet::text {
namespace {

constexpr std::string_view replacement = "\\ufffd";

struct Range {
  unsigned char low;
  unsigned char high;
};

constexpr Range continuation{0x80, 0xBF};

// The bytes that begin a character of two bytes or more, its length, and the range of the byte
// after them, which rules out overlong forms, surrogates and codes above U+10FFFF (the bytes after
// that are continuations of any value).
struct Lead {
  Range leads;
  std::size_t length;
  Range second;
};

constexpr Lead leads[] = {
    {{0xC2, 0xDF}, 2, continuation}, {{0xE0, 0xE0}, 3, {0xA0, 0xBF}}, {{0xE1, 0xEC}, 3, continuation},
    {{0xED, 0xED}, 3, {0x80, 0x9F}}, {{0xEE, 0xEF}, 3, continuation}, {{0xF0, 0xF0}, 4, {0x90, 0xBF}},
    {{0xF1, 0xF3}, 4, continuation}, {{0xF4, 0xF4}, 4, {0x80, 0x8F}},
};

constexpr bool within(unsigned char c, Range range) { return c >= range.low && c <= range.high; }

// The length of the well-formed character of two bytes or more at the start of `bytes`, or 0 when
// there is none; then `piece` is the length of the longest start of one, at least 1.
std::size_t characterLength(std::string_view bytes, std::size_t& piece) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  piece = 1;
  const auto* const found = std::ranges::find_if(leads, [&](const Lead& each) { return within(lead, each.leads); });
  if (found == std::end(leads)) return 0;
  for (std::size_t at = 1; at < found->length; ++at) {
    if (at == bytes.size() || !within(static_cast<unsigned char>(bytes[at]), at == 1 ? found->second : continuation)) {
      return 0;
    }
    piece = at + 1;
  }
  return found->length;
}

void appendEscaped(std::string& out, unsigned char c) {
  constexpr char hex[] = "0123456789abcdef";
  constexpr unsigned nibbleBits = 4;
  constexpr unsigned nibble = 0xF;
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
  out += hex[c >> nibbleBits];
  out += hex[c & nibble];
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
