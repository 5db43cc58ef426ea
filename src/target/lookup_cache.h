#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "revision/keyword_list.h"

namespace quillet {

// What the names of a prototype found in the keyword list, kept for the names that come again, as
// most do: finding one again costs a comparison of the name, not a lookup in the list. A slot is
// chosen by the name's size and three of its characters; a name that another one has pushed out
// is looked up again. Names of up to 7 bytes, which the expander reads in one word, can be found
// by that word instead (findShort), in slots of their own. The list must not change while the
// cache is in use. A resolver, when there is one, has the last word on each name that the list is
// asked for.
class LookupCache {
 public:
  explicit LookupCache(const KeywordList& list, KeywordResolver* resolver = nullptr)
      : list_(list), resolver_(resolver) {}

  // What list.findKeyword(name) gives, as the resolver settles it, and throws.
  const KeywordEntry* find(std::string_view name) {
    if (name.size() > longestKept) return lookUp(name);
    Slot& slot = slots_[slotOf(name)];
    if (slot.size != name.size() || !sameBytes(slot.name.data(), name.data(), name.size())) {
      slot.entry = lookUp(name);
      std::memcpy(slot.name.data(), name.data(), name.size());
      slot.size = static_cast<std::uint8_t>(name.size());
    }
    return slot.entry;
  }

  // The value of a keyword found for a short name, and a copy of it that can be moved whole in a
  // fixed number of bytes when it is short. Left unset until the cache fills it.
  class ShortValue {
   public:
    static constexpr std::size_t paddedSize = 16;
    std::string_view value() const { return {data_, size_}; }  // empty for an unknown name
    bool fits() const { return size_ <= paddedSize; }
    // The value, then zeros up to paddedSize bytes, when it fits.
    const char* padded() const { return padded_.data(); }

   private:
    friend class LookupCache;
    const char* data_;
    std::size_t size_;
    std::array<char, paddedSize> padded_;
  };

  // What find(name) gives, as a value, for a name of at most 7 bytes that `key` stands for: a
  // word, never 0, that is the same for every occurrence of the name and differs from that of
  // every other name. Costs a multiplication and a comparison of one word when the name was
  // found before.
  const ShortValue& findShort(std::string_view name, std::uint64_t key) {
    const std::size_t slot = (key * 0x9e3779b97f4a7c15) >> (64 - shortSlotBits);
    ShortValue& found = shortValues_[slot];
    if (shortKeys_[slot] != key) {
      const KeywordEntry* entry = lookUp(name);
      const std::string_view value = entry == nullptr ? std::string_view() : entry->value;
      found.data_ = value.data();
      found.size_ = value.size();
      found.padded_ = {};
      if (found.fits()) std::copy(value.begin(), value.end(), found.padded_.begin());
      shortKeys_[slot] = key;
    }
    return found;
  }

 private:
  const KeywordEntry* lookUp(std::string_view name) {
    const KeywordEntry* listed = list_.findKeyword(name);
    return resolver_ == nullptr ? listed : resolver_->resolve(name, listed);
  }

  // Long enough for the names that prototypes use; a longer one is looked up each time.
  static constexpr std::size_t longestKept = 23;
  static constexpr std::size_t slotCount = 64;
  static constexpr std::uint8_t emptySlot = 0xff;  // no name has this size

  struct Slot {
    std::array<char, longestKept> name{};
    std::uint8_t size = emptySlot;
    const KeywordEntry* entry = nullptr;
  };

  // Whether a[0, size) and b[0, size) hold the same bytes, for a size up to longestKept: a few
  // loads that may overlap, without the call of memcmp, which would cost as much as the rest of
  // the lookup.
  static bool sameBytes(const char* a, const char* b, std::size_t size) {
    if (size >= 8) {
      using Word = std::uint64_t;
      const std::size_t middle = size > 16 ? 8 : 0;
      return (difference<Word>(a, b, 0) | difference<Word>(a, b, middle) | difference<Word>(a, b, size - 8)) == 0;
    }
    if (size >= 4) {
      using Word = std::uint32_t;
      return (difference<Word>(a, b, 0) | difference<Word>(a, b, size - 4)) == 0;
    }
    return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
  }

  // The bits in which the words of a and b at `at` differ.
  template <typename Word>
  static Word difference(const char* a, const char* b, std::size_t at) {
    Word wordA;
    Word wordB;
    std::memcpy(&wordA, a + at, sizeof wordA);
    std::memcpy(&wordB, b + at, sizeof wordB);
    return wordA ^ wordB;
  }

  static std::size_t slotOf(std::string_view name) {
    if (name.empty()) return 0;
    const auto at = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(name[i])); };
    return (name.size() * 37 + at(0) * 11 + at(name.size() / 2) * 5 + at(name.size() - 1)) % slotCount;
  }

  // The short names have slots of their own, chosen by the top bits of the key's product with a
  // constant that spreads every bit of the key there. A slot's key is 0 until its value is set:
  // the values are not cleared beforehand, which would cost a run more than the few names it
  // looks up.
  static constexpr int shortSlotBits = 6;
  static constexpr std::size_t shortSlotCount = std::size_t{1} << shortSlotBits;

  const KeywordList& list_;
  KeywordResolver* resolver_;
  std::array<Slot, slotCount> slots_{};
  std::array<std::uint64_t, shortSlotCount> shortKeys_{};
  std::array<ShortValue, shortSlotCount> shortValues_;
};

}  // namespace quillet
