#include "text/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::text {
namespace {

using namespace std::string_literals;

std::string json(std::string_view bytes) {
  std::string out = "x";  // appended to, not replaced
  appendJsonString(out, bytes);
  return out.substr(1);
}

TEST(AppendJsonString, EscapesWhatJsonRequiresAndKeepsTheRest) {
  struct Row {
    std::string bytes;
    std::string json;
  };
  const Row rows[] = {
      {"", R"("")"},
      {"1.4.78", R"("1.4.78")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\r\tc\b\f", R"("a\nb\r\tc\b\f")"},
      {"\0\x01\x1f\x20\x7f"s, "\"\\u0000\\u0001\\u001f \x7f\""},
      {"$ {/} '", R"("$ {/} '")"},
      // UTF-8 of two, three and four bytes passes whole.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD \xF4\x8F\xBF\xBF", "\"\xEF\xBF\xBD \xF4\x8F\xBF\xBF\""},  // U+FFFD and U+10FFFF
  };
  for (const Row& row : rows) EXPECT_EQ(json(row.bytes), row.json) << ::testing::PrintToString(row.bytes);
}

// One U+FFFD for each longest start of a character, and the byte that broke it read again.
TEST(AppendJsonString, ReplacesBytesThatAreNotUtf8) {
  struct Row {
    std::string bytes;
    std::string json;
  };
  const Row rows[] = {
      {"J\xFCrgen", R"("J\ufffdrgen")"},                        // Latin-1
      {"\x80\xBF", R"("\ufffd\ufffd")"},                        // continuation bytes alone
      {"\xC3", R"("\ufffd")"},                                  // cut short at the end
      {"\xE2\x82", R"("\ufffd")"},                              // the longest start, once
      {"\xE2\x82x", R"("\ufffdx")"},                            // the breaking byte read again
      {"\xF0\x9F\x98", R"("\ufffd")"},                          //
      {"\xC0\xAF \xC1\xBF", R"("\ufffd\ufffd \ufffd\ufffd")"},  // overlong, never a start
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},              // overlong of three bytes
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},              // a surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},    // above U+10FFFF
      {"\xF5\xFF", R"("\ufffd\ufffd")"},
      {"\xC3\xC3\xA9", "\"\\ufffd\xC3\xA9\""},
  };
  for (const Row& row : rows) EXPECT_EQ(json(row.bytes), row.json) << ::testing::PrintToString(row.bytes);
}

}  // namespace
}  // namespace quillet::text
