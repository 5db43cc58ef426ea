#include "text/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::text {
namespace {

using namespace std::string_literals;

TEST(EncodingOf, TellsTheMarksAndTheNulBytesOfWideText) {
  struct Row {
    std::string start;
    Encoding encoding;
  };
  const Row rows[] = {
      {"VERSION=1\n", Encoding::bytes},
      {"", Encoding::bytes},
      {"caf\xC3\xA9=1\n", Encoding::bytes},
      // NUL bytes that are not every other byte of the first line are the file's own business.
      {"A=1\nB\0=\0"s, Encoding::bytes},
      {"before\0after${DATE}\0"s, Encoding::bytes},
      {"\0\0x1"s, Encoding::bytes},
      {"x", Encoding::bytes},
      {"\n\n\0"s, Encoding::bytes},
      {"\xEF\xBB\xBFVERSION=1\r\n", Encoding::markedUtf8},
      {"\xEF\xBB\xBF", Encoding::markedUtf8},
      {"\xFF\xFEV\0=\0"s, Encoding::utf16},
      {"\xFE\xFF\0V\0="s, Encoding::utf16},
      {"\xFF\xFE", Encoding::utf16},
      {"\xFF\xFE\0\0V\0\0\0"s, Encoding::utf32},
      {"\0\0\xFE\xFF\0\0\0V"s, Encoding::utf32},
      // Without a mark: a NUL byte at every other place of the first line, its line end and
      // the byte after included, as far as it is looked at.
      {"V\0=\0001\0\n\0"s, Encoding::unmarkedWide},
      {"V\0=\0001\0\n\0\xAC\x20"s, Encoding::unmarkedWide},
      {"V\0"s + std::string(62, 'x'), Encoding::bytes},
      {[] {
         std::string line;
         for (int i = 0; i < 40; ++i) line += "x\0"s;
         return line + "\xAC\x20";
       }(),
       Encoding::unmarkedWide},
      {"\0V\0=\0001"s, Encoding::unmarkedWide},
      {"\n\0B\0"s, Encoding::unmarkedWide},
      {"\r\0\n\0"s, Encoding::unmarkedWide},
      {"\0\0\0\n"s, Encoding::unmarkedWide},
      {"\n\0\0\0"s, Encoding::unmarkedWide},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.start));
    EXPECT_EQ(encodingOf(row.start), row.encoding);
    EXPECT_EQ(isWide(row.encoding), !wideEncodingName(row.encoding).empty());
  }
}

}  // namespace
}  // namespace quillet::text
