#include "text/words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>

namespace quillet::text {
namespace {

// The `count` bytes at `at` as a word, the first in the lowest byte, one byte at a time.
Word bytesAsWord(const char* at, std::size_t count) {
  Word word = 0;
  for (std::size_t i = 0; i < count; ++i) word |= Word{static_cast<unsigned char>(at[i])} << (8 * i);
  return word;
}

// Bit i set when at[i] is `c`, for `count` bytes, one byte at a time.
Word placesOf(const char* at, std::size_t count, char c) {
  Word places = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (at[i] == c) places |= Word{1} << i;
  }
  return places;
}

// The product of the 8-byte numbers at `at` and `at + 8`, the schoolbook way, a byte at a time;
// its low and high words folded together.
Word foldedProductByBytes(const char* at) {
  std::uint32_t columns[16] = {};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 8; ++j) {
      columns[i + j] += std::uint32_t{static_cast<unsigned char>(at[i])} * static_cast<unsigned char>(at[8 + j]);
    }
  }
  char product[16];
  std::uint32_t carry = 0;
  for (std::size_t k = 0; k < 16; ++k) {
    const std::uint32_t column = columns[k] + carry;
    product[k] = static_cast<char>(column & 0xff);
    carry = column >> 8;
  }
  return bytesAsWord(product, 8) ^ bytesAsWord(product + 8, 8);
}

// Each way of doing a thing a word at a time, beside the plain loop over bytes that it must
// equal: for the bytes at `at`, `size` of them where the way takes a size, and the byte `c`.
struct Variant {
  const char* what;
  std::size_t fewest, most;  // the sizes it takes
  Word (*byWords)(const char* at, std::size_t size, char c);
  Word (*byBytes)(const char* at, std::size_t size, char c);
};
const Variant variants[] = {
    {"loadWord", 8, 8, [](const char* at, std::size_t, char) { return loadWord(at); },
     [](const char* at, std::size_t, char) { return bytesAsWord(at, 8); }},
    {"loadHalfWord", 4, 4, [](const char* at, std::size_t, char) { return loadHalfWord(at); },
     [](const char* at, std::size_t, char) { return bytesAsWord(at, 4); }},
    {"byteSwapped", 8, 8, [](const char* at, std::size_t, char) { return byteSwapped(loadWord(at)); },
     [](const char* at, std::size_t, char) {
       std::string reversed(at, 8);
       std::reverse(reversed.begin(), reversed.end());
       return bytesAsWord(reversed.data(), 8);
     }},
    {"lowBytes", 0, 8, [](const char* at, std::size_t size, char) { return lowBytes(loadWord(at), size); },
     [](const char* at, std::size_t size, char) { return bytesAsWord(at, size); }},
    // The tail of a name: its last 8 bytes; 4 to 7 as the first four and the last four; 1 to 3 as
    // the first, the middle and the last.
    {"tailWord", 1, 8, [](const char* at, std::size_t size, char) { return tailWord(at, size); },
     [](const char* at, std::size_t size, char) {
       if (size >= 8) return bytesAsWord(at + size - 8, 8);
       if (size >= 4) return bytesAsWord(at, 4) << 32 | bytesAsWord(at + size - 4, 4);
       const char picked[] = {at[size - 1], at[size / 2], at[0]};
       return bytesAsWord(picked, 3);
     }},
    {"bytesEqualTo", 8, 8, [](const char* at, std::size_t, char c) { return bytesEqualTo(loadWord(at), c); },
     [](const char* at, std::size_t, char c) {
       Word equal = 0;
       for (std::size_t i = 0; i < 8; ++i) {
         if (at[i] == c) equal |= Word{0x80} << (8 * i);
       }
       return equal;
     }},
    {"foldedProduct", 16, 16,
     [](const char* at, std::size_t, char) { return foldedProduct(loadWord(at), loadWord(at + 8)); },
     [](const char* at, std::size_t, char) { return foldedProductByBytes(at); }},
    {"positionsByWords", positionsSpan, positionsSpan,
     [](const char* at, std::size_t, char c) { return positionsByWords(at, c); },
     [](const char* at, std::size_t, char c) { return placesOf(at, positionsSpan, c); }},
    {"positionsOf", positionsSpan, positionsSpan,
     [](const char* at, std::size_t, char c) { return positionsOf(at, c); },
     [](const char* at, std::size_t, char c) { return placesOf(at, positionsSpan, c); }},
    {"positionsByWords<32>", 32, 32, [](const char* at, std::size_t, char c) { return positionsByWords<32>(at, c); },
     [](const char* at, std::size_t, char c) { return placesOf(at, 32, c); }},
    {"positionsOf<32>", 32, 32, [](const char* at, std::size_t, char c) { return positionsOf<32>(at, c); },
     [](const char* at, std::size_t, char c) { return placesOf(at, 32, c); }},
};

// Every way equals its loop over bytes, at every alignment, for every size it takes, whatever
// bytes stand around the one sought: its neighbours in code (which a carry between bytes would
// confuse with it), 0, 0x7f, 0x80 and 0xff, in runs and alone.
TEST(Words, EveryWayEqualsItsLoopOverBytes) {
  std::mt19937 random(20261220);
  const char alphabet[] = {'}', '|', '~', '{', '\0', '\x80', '\xff', '\x7f', '\x01', '$', 'A'};
  constexpr std::size_t alignments = 16;
  std::string buffer(alignments + positionsSpan, ' ');
  for (int round = 0; round < 1000; ++round) {
    // Now and then one byte all through, so that each search also meets a word of nothing else.
    if (round % 50 == 0) {
      std::fill(buffer.begin(), buffer.end(), alphabet[static_cast<std::size_t>(round / 50) % sizeof alphabet]);
    } else {
      for (char& c : buffer) c = alphabet[random() % sizeof alphabet];
    }
    for (std::size_t offset = 0; offset < alignments; ++offset) {
      const char* at = buffer.data() + offset;
      for (const Variant& variant : variants) {
        for (std::size_t size = variant.fewest; size <= variant.most; ++size) {
          for (const char c : {'}', '\0', '\xff', '\x80'}) {
            ASSERT_EQ(variant.byWords(at, size, c), variant.byBytes(at, size, c))
                << variant.what << ", size " << size << ", offset " << offset << ", byte " << int{c} << ", round "
                << round;
          }
        }
      }
    }
  }
}

// The hash reads the bytes of its name and no others: the same name hashes alike wherever it
// stands and whatever surrounds it. And every byte counts: names of every size that differ in
// one byte, and runs of the byte 0 of different sizes, hash apart.
TEST(Words, HashReadsEveryByteOfItsNameAndNoOther) {
  for (std::size_t size = 0; size <= 40; ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string name(size, 'N');
    const Word hash = hashBytes(name);
    for (std::size_t offset = 0; offset < 16; ++offset) {
      for (const char around : {'\0', 'N', '\xff'}) {
        const std::string text = std::string(offset, around) + name + std::string(16, around);
        ASSERT_EQ(hashBytes(std::string_view(text).substr(offset, size)), hash) << offset << " " << int{around};
      }
    }
    std::set<Word> hashes = {hash};
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = name;
      changed[at] = 'M';
      EXPECT_TRUE(hashes.insert(hashBytes(changed)).second) << "differing at " << at;
    }
  }
  std::set<Word> zeros;
  for (std::size_t size = 0; size <= 40; ++size) EXPECT_TRUE(zeros.insert(hashBytes(std::string(size, '\0'))).second);
}

}  // namespace
}  // namespace quillet::text
