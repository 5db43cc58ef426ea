#include "text/text_encoding.h"

#include <algorithm>
#include <array>

namespace quillet::text {
namespace {

// Whether the first line of `start` has the NUL bytes of ASCII text in UTF-16 or UTF-32 (see
// encodingOf). The line ends with the byte after its line end, whose NUL is the line end's in
// little-endian UTF-16, so that an empty first line counts too. Most text is told apart by its
// first two bytes.
bool isWideLine(std::string_view start) {
  const std::string_view head = start.substr(0, encodingSample);
  if (head.size() < 2) return false;       // each place, even and odd, must hold a NUL
  std::array<bool, 2> allNul{true, true};  // at the even places, at the odd ones
  std::size_t end = head.size();
  for (std::size_t i = 0; i < end; ++i) {
    allNul[i % 2] = allNul[i % 2] && head[i] == '\0';
    if (!allNul[0] && !allNul[1]) return false;
    if (head[i] == '\n' || head[i] == '\r') end = std::min(end, i + 2);
  }
  return true;
}

}  // namespace

Encoding encodingOf(std::string_view start) {
  using namespace std::string_view_literals;
  if (start.size() >= 2 && beginsAsBytes(start[0], start[1])) return Encoding::bytes;
  if (start.starts_with(utf8ByteOrderMark)) return Encoding::markedUtf8;
  // UTF-32's little-endian mark begins as UTF-16's does, so it is looked for first.
  if (start.starts_with("\xFF\xFE\0\0"sv) || start.starts_with("\0\0\xFE\xFF"sv)) return Encoding::utf32;
  if (start.starts_with("\xFF\xFE"sv) || start.starts_with("\xFE\xFF"sv)) return Encoding::utf16;
  return isWideLine(start) ? Encoding::unmarkedWide : Encoding::bytes;
}

std::string_view wideEncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::utf16: return "UTF-16";
    case Encoding::utf32: return "UTF-32";
    case Encoding::unmarkedWide: return "UTF-16 or UTF-32 (its first line holds NUL bytes)";
    default: return {};
  }
}

}  // namespace quillet::text
