#pragma once

// Where a byte stands in a stretch of 64 bytes of text, as the bits of one word: a scanner that
// goes from one mark to the next then finds each with a shift and a count of bits, instead of
// waiting for a load of the text at a place that the mark before decided.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillet::text {

inline constexpr std::size_t positionsSpan = 64;

// Bit i set when at[i] is `c`, for the 64 bytes from `at`, a word of 8 bytes at a time, on any
// machine. Exact: a byte's low seven bits plus 0x7f carry into its top bit unless all are 0, so a
// top bit left clear marks a byte equal to `c`; a multiplication whose partial products never
// meet gathers the eight top bits of a word into one byte.
inline std::uint64_t positionsByWords(const char* at, char c) {
  using Word = std::uint64_t;
  constexpr Word lows = 0x0101010101010101;
  constexpr Word highs = 0x8080808080808080;
  constexpr Word gather = 0x0102040810204080;
  std::uint64_t positions = 0;
  for (std::size_t part = 0; part < positionsSpan / sizeof(Word); ++part) {
    Word word;
    std::memcpy(&word, at + sizeof(Word) * part, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const Word differences = word ^ (lows * static_cast<unsigned char>(c));
    const Word equal = ~(((differences & ~highs) + ~highs) | differences) & highs;
    positions |= ((equal >> 7) * gather >> 56) << (8 * part);
  }
  return positions;
}

// positionsByWords, with the machine's vector compare where it has one (16 bytes at a time).
inline std::uint64_t positionsOf(const char* at, char c) {
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(c);
  std::uint64_t positions = 0;
  for (std::size_t part = 0; part < positionsSpan / 16; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
    positions |= std::uint64_t{bits} << (16 * part);
  }
  return positions;
#else
  return positionsByWords(at, c);
#endif
}

}  // namespace quillet::text
