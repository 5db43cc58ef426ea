#include "text/byte_positions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace quillet::text {
namespace {

std::uint64_t positionsByBytes(const std::string& text, char c) {
  std::uint64_t positions = 0;
  for (std::size_t i = 0; i < positionsSpan; ++i) {
    if (text[i] == c) positions |= std::uint64_t{1} << i;
  }
  return positions;
}

// Both ways give every place of the byte and no other, whatever bytes stand around it: its
// neighbours in code (which a carry between bytes would confuse with it), 0, 0x80 and 0xff.
TEST(Positions, MarkEveryPlaceOfTheByteAndNoOther) {
  std::mt19937 random(20261220);
  const char alphabet[] = {'}', '|', '~', '{', '\0', '\x80', '\xff', '\x7f', '$', 'A'};
  for (int round = 0; round < 2000; ++round) {
    std::string text(positionsSpan, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    for (const char c : {'}', '\0', '\xff', '\x80'}) {
      const std::uint64_t expected = positionsByBytes(text, c);
      ASSERT_EQ(positionsOf(text.data(), c), expected) << round;
      ASSERT_EQ(positionsByWords(text.data(), c), expected) << round;
    }
  }
  EXPECT_EQ(positionsOf(std::string(positionsSpan, '}').data(), '}'), ~std::uint64_t{0});
  EXPECT_EQ(positionsByWords(std::string(positionsSpan, 'x').data(), '}'), 0U);
}

}  // namespace
}  // namespace quillet::text
