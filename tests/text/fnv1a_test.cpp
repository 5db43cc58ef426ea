#include "text/fnv1a.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace quillet::text {
namespace {

// The names derived from these hashes must stay the same for good: each width is held to the
// published values, and a unit is taken as unsigned, whatever the signedness of its type.
TEST(Fnv1a, GivesThePublishedValuesOfBothWidths) {
  struct Row {
    std::string_view text;
    std::uint32_t narrow;
    std::uint64_t wide;
  };
  const Row rows[] = {
      {"", 0x811c9dc5U, 0xcbf29ce484222325ULL},
      {"a", 0xe40c292cU, 0xaf63dc4c8601ec8cULL},
      {"foobar", 0xbf9cf968U, 0x85944171f73967e8ULL},
      {"\xff", 0x7a0b824eU, 0xaf64724c8602eb6eULL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(fnv1a<std::uint32_t>(row.text), row.narrow);
    EXPECT_EQ(fnv1a<std::uint64_t>(row.text), row.wide);
  }
  // A UTF-16 unit goes in whole, as one unit.
  EXPECT_EQ(fnv1a<std::uint32_t>(std::u16string_view(u"\u20ac")), 0xa93e2c4bU);
  EXPECT_EQ(fnv1a<std::uint64_t>(std::u16string_view(u"\u20ac")), 0xaf44214c85cc01cbULL);
}

}  // namespace
}  // namespace quillet::text
