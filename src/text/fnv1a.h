#pragma once

// FNV-1a: a hash fixed for good, for the names that a run derives from a file's name and that
// other runs, of later versions too, must derive alike.

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace quillet::text {

template <typename Hash>
struct Fnv1aParameters;

template <>
struct Fnv1aParameters<std::uint32_t> {
  static constexpr std::uint32_t offsetBasis = 2166136261U;
  static constexpr std::uint32_t prime = 16777619U;
};

template <>
struct Fnv1aParameters<std::uint64_t> {
  static constexpr std::uint64_t offsetBasis = 14695981039346656037ULL;
  static constexpr std::uint64_t prime = 1099511628211ULL;
};

// The `Hash`-bit FNV-1a of `units`, taken a unit at a time (a byte, or a UTF-16 unit), each as
// unsigned.
template <typename Hash, typename Unit>
constexpr Hash fnv1a(std::basic_string_view<Unit> units) {
  Hash hash = Fnv1aParameters<Hash>::offsetBasis;
  for (const Unit unit : units)
    hash = (hash ^ static_cast<std::make_unsigned_t<Unit>>(unit)) * Fnv1aParameters<Hash>::prime;
  return hash;
}

}  // namespace quillet::text
