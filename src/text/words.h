#pragma once

// Text read a word of 8 bytes at a time: loads in the order of the text, searches for a byte in
// a stretch of up to 64 bytes, and the hash of a name. Scanning and lookups are the
// expansion's hottest loops; each trick they use lives here once, beside its constants, and
// tests/text/words_test.cpp holds every one of them to a plain loop over bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Each fast path below that a compiler's extension gives has a standard fallback, chosen by a
// feature test; QUILLET_PORTABLE_ONLY (a build option) takes every fallback, as a compiler that
// has none of the extensions would, so that the fallbacks are built and tested too.
#if !defined(QUILLET_PORTABLE_ONLY)
#define QUILLET_PORTABLE_ONLY 0
#endif

#if defined(__SSE2__) && !QUILLET_PORTABLE_ONLY
#define QUILLET_HAVE_SSE2 1
#include <emmintrin.h>
#else
#define QUILLET_HAVE_SSE2 0
#endif

#if defined(__SIZEOF_INT128__) && !QUILLET_PORTABLE_ONLY
#define QUILLET_HAVE_INT128 1
#else
#define QUILLET_HAVE_INT128 0
#endif

#if defined(__has_builtin) && !QUILLET_PORTABLE_ONLY
#if __has_builtin(__builtin_prefetch)
#define QUILLET_HAVE_PREFETCH 1
#endif
#endif
#if !defined(QUILLET_HAVE_PREFETCH)
#define QUILLET_HAVE_PREFETCH 0
#endif

namespace quillet::text {

using Word = std::uint64_t;

inline constexpr Word lowBits = 0x0101010101010101;   // the lowest bit of each byte
inline constexpr Word highBits = 0x8080808080808080;  // the top bit of each byte

// The word with its bytes in the opposite order: by shifts, which GCC and clang make one
// instruction, where the C++ library lacks std::byteswap (C++23).
constexpr Word byteSwapped(Word word) {
#if defined(__cpp_lib_byteswap) && !QUILLET_PORTABLE_ONLY
  return std::byteswap(word);
#else
  constexpr Word alternateBytes = 0x00FF00FF00FF00FF;  // every other byte, from the lowest
  constexpr Word alternatePairs = 0x0000FFFF0000FFFF;  // every other pair of bytes
  word = (word & alternateBytes) << 8 | (word >> 8 & alternateBytes);
  word = (word & alternatePairs) << 16 | (word >> 16 & alternatePairs);
  return word << 32 | word >> 32;
#endif
}

// The 8 bytes at `at`, the first of them in the lowest byte, whatever the machine's byte order:
// a shift or a count of trailing zeros then goes from one byte of the text to the next.
inline Word loadWord(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = byteSwapped(word);
  return word;
}

// The 4 bytes at `at` in the low half of a word, the first of them in the lowest byte.
inline Word loadHalfWord(const char* at) {
  std::uint32_t half;
  std::memcpy(&half, at, sizeof half);
  if constexpr (std::endian::native == std::endian::big) half = static_cast<std::uint32_t>(byteSwapped(half) >> 32);
  return half;
}

// The lowest `count` bytes of `word`, for a count up to 8; the bytes above them 0.
constexpr Word lowBytes(Word word, std::size_t count) {
  return count >= sizeof(Word) ? word : word & ~(~Word{0} << (8 * count));
}

// The top bit of each byte of `word` that is `c`, and no other bit. Exact: a byte's low seven
// bits plus 0x7f carry into its top bit unless all are 0, so a top bit left clear marks a byte
// equal to `c`, and no carry crosses into the next byte.
constexpr Word bytesEqualTo(Word word, char c) {
  const Word differences = word ^ (lowBits * static_cast<unsigned char>(c));
  return ~(((differences & ~highBits) + ~highBits) | differences) & highBits;
}

// How many bytes positionsOf looks at, at most: the bits of one word.
inline constexpr std::size_t positionsSpan = 64;

// Bit i set when at[i] is `c`, for the `span` bytes from `at`, a word at a time, on any machine.
// A scanner that goes from one mark to the next then finds each with a shift and a count of
// bits, instead of waiting for a load of the text at a place that the mark before decided. A
// multiplication whose partial products never meet gathers the eight top bits of a word into
// one byte.
template <std::size_t span = positionsSpan>
Word positionsByWords(const char* at, char c) {
  static_assert(span % sizeof(Word) == 0 && span <= positionsSpan);
  constexpr Word gather = 0x0102040810204080;
  Word positions = 0;
  for (std::size_t part = 0; part < span / sizeof(Word); ++part) {
    const Word equal = bytesEqualTo(loadWord(at + sizeof(Word) * part), c);
    positions |= ((equal >> 7) * gather >> 56) << (8 * part);
  }
  return positions;
}

// positionsByWords, with the machine's vector compare where it has one (16 bytes at a time).
template <std::size_t span = positionsSpan>
Word positionsOf(const char* at, char c) {
  static_assert(span % 16 == 0 && span <= positionsSpan);
#if QUILLET_HAVE_SSE2
  const __m128i pattern = _mm_set1_epi8(c);
  Word positions = 0;
  for (std::size_t part = 0; part < span / 16; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
    positions |= Word{bits} << (16 * part);
  }
  return positions;
#else
  return positionsByWords<span>(at, c);
#endif
}

// 2^64 over the golden ratio: odd, and with no pattern in its bits, so that a product with it
// moves every bit of a word into the bits above.
inline constexpr Word goldenRatio = 0x9E3779B97F4A7C15;

// The full product of two words, its halves folded together: every bit of either factor reaches
// every bit of the result. GCC and clang give 64-bit targets a 128-bit integer, one
// multiplication; elsewhere the product is made of the four products of the words' halves.
inline Word foldedProduct(Word a, Word b) {
#if QUILLET_HAVE_INT128
  __extension__ using Product = unsigned __int128;
  const Product product = static_cast<Product>(a) * b;
  return static_cast<Word>(product) ^ static_cast<Word>(product >> 64);
#else
  constexpr Word lowHalf = 0xFFFFFFFF;
  const Word aLow = a & lowHalf, aHigh = a >> 32, bLow = b & lowHalf, bHigh = b >> 32;
  const Word lowProduct = aLow * bLow;
  // The two middle products and the carry out of the low one, added without overflow.
  const Word middle = (lowProduct >> 32) + (aHigh * bLow & lowHalf) + aLow * bHigh;
  const Word low = (middle << 32) | (lowProduct & lowHalf);
  const Word high = aHigh * bHigh + (aHigh * bLow >> 32) + (middle >> 32);
  return low ^ high;
#endif
}

// A hint that the memory at `at` is wanted soon, so that its cache line comes in while other work
// goes on; nothing where the compiler has no way to say so.
inline void prefetch(const void* at) {
#if QUILLET_HAVE_PREFETCH
  __builtin_prefetch(at);
#else
  static_cast<void>(at);
#endif
}

// One word more into a hash, which every bit of the word then reaches.
inline Word mix(Word hash, Word word) {
  constexpr Word wordMultiplier = 0xE7037ED1A0B428DB;
  return foldedProduct(hash ^ word, wordMultiplier);
}

// The last 1 to 8 of the `size` bytes at `at` as one word, read without a byte loop: two loads
// that may overlap, or three single bytes for the shortest.
inline Word tailWord(const char* at, std::size_t size) {
  if (size >= 8) return loadWord(at + size - 8);
  if (size >= 4) return loadHalfWord(at) << 32 | loadHalfWord(at + size - 4);
  const auto byte = [&](std::size_t i) { return Word{static_cast<unsigned char>(at[i])}; };
  return byte(0) << 16 | byte(size / 2) << 8 | byte(size - 1);
}

// The hash of a name, which reads it a word at a time and no byte beyond it. The size goes in
// first, so that the overlapping loads of the tail cannot make two names of different sizes alike.
inline Word hashBytes(std::string_view name) {
  Word hash = name.size() * goldenRatio;
  const char* at = name.data();
  std::size_t size = name.size();
  for (; size > sizeof(Word); at += sizeof(Word), size -= sizeof(Word)) hash = mix(hash, loadWord(at));
  if (size > 0) hash = mix(hash, tailWord(at, size));
  return hash;
}

}  // namespace quillet::text
