#pragma once

#include <cstddef>
#include <string_view>

namespace quillet::text {

// The byte-order mark that Windows editors put in front of UTF-8 text (Visual Studio, Notepad's
// "UTF-8 with BOM", PowerShell 5.1).
inline constexpr std::string_view utf8ByteOrderMark = "\xEF\xBB\xBF";

// Whether a UTF-8 text begins with that mark: a file that did is written back with it, as its
// editor saved it.
enum class ByteOrderMark { absent, present };

// What the start of a file tells of how its text is encoded, for a reader of ASCII and UTF-8.
enum class Encoding {
  bytes,         // ASCII or UTF-8 without a mark, or any other bytes: read as they are
  markedUtf8,    // UTF-8 after its byte-order mark
  utf16,         // UTF-16, by its byte-order mark
  utf32,         // UTF-32, by its byte-order mark
  unmarkedWide,  // no mark, but a first line of ASCII text in UTF-16 or UTF-32 (see encodingOf)
};

// How many bytes of a file's start encodingOf looks at.
inline constexpr std::size_t encodingSample = 64;

// Whether encodingOf takes a text that begins with these two bytes for bytes, whatever follows: an
// ASCII byte other than NUL begins no mark, and with a second byte other than NUL no place of the
// first line is all NUL. Most text is told by these two.
constexpr bool beginsAsBytes(char first, char second) {
  const auto byte = static_cast<unsigned char>(first);
  return byte != 0 && byte < 0x80 && second != '\0';
}

// The encoding that `start`, the first bytes of a file, shows: by its byte-order mark, or without
// one by its first line (its line end and the byte after included, its first 64 bytes at most),
// when a NUL byte stands at every even place of it or at every odd place, as every character of
// ASCII text has it in UTF-16 and UTF-32. A NUL byte here and there is left to the file: a
// prototype may hold any bytes. Looks at 64 bytes at most.
Encoding encodingOf(std::string_view start);

// Whether a reader of bytes would lose the text: in UTF-16 or UTF-32, every other character of
// ASCII text is a NUL byte.
constexpr bool isWide(Encoding encoding) {
  return encoding == Encoding::utf16 || encoding == Encoding::utf32 || encoding == Encoding::unmarkedWide;
}

// The name of a wide encoding, for the message that refuses its file; empty for the others.
std::string_view wideEncodingName(Encoding encoding);

}  // namespace quillet::text
