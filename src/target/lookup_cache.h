#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "revision/keyword_list.h"
#include "text/words.h"

namespace quillet {

// What the names of a prototype found in the keyword list, kept for the names that come again, as
// most do: finding one again costs a hash of three words and their comparison, not a lookup in
// the list. A name of up to longestKept bytes, which covers the names that headers use, is kept
// by its key, in a slot chosen by a hash of the whole key; a name that another one has pushed
// out is looked up again, a longer name each time. The list must not change while the cache is
// in use. A resolver, when there is one, has the last word on each name that the list is asked
// for.
class LookupCache {
 public:
  static constexpr std::size_t longestKept = 23;
  // How many bytes a key is read from: the longest kept name and a byte more.
  static constexpr std::size_t keySpan = longestKept + 1;

  // The words that stand for a kept name: its bytes from the lowest byte of the first word on,
  // zeros after them, and its size plus 1 in the top byte of the last word. No other name has
  // the same words, and none has all three 0.
  struct NameKey {
    std::array<text::Word, keySpan / sizeof(text::Word)> words;

    // The key of the name of `size` bytes at `name`, at most longestKept, read in whole words:
    // keySpan bytes from `name` must be readable. Without a branch on the size, which varies
    // from one placeholder to the next.
    static NameKey at(const char* name, std::size_t size) {
      NameKey key;
      for (std::size_t i = 0; i < key.words.size(); ++i) {
        key.words[i] = text::loadWord(name + sizeof(text::Word) * i) & keptBytes[size][i];
      }
      key.words.back() |= text::Word{size + 1} << 56;
      return key;
    }
    // The key of any name of at most longestKept bytes.
    static NameKey of(std::string_view name) {
      std::array<char, keySpan> bytes{};
      std::copy(name.begin(), name.end(), bytes.begin());
      return at(bytes.data(), name.size());
    }
  };

  // For each size of a kept name, the bytes of each word of its key that the name fills.
  static constexpr auto keptBytes = [] {
    std::array<decltype(NameKey::words), keySpan> masks{};
    for (std::size_t size = 0; size < keySpan; ++size) {
      for (std::size_t i = 0; i < masks[size].size(); ++i) {
        const std::size_t offset = sizeof(text::Word) * i;
        masks[size][i] = text::lowBytes(~text::Word{0}, size - std::min(size, offset));
      }
    }
    return masks;
  }();

  // A keyword as the cache keeps it: its entry, and a copy of its value that can be moved whole
  // in a fixed number of bytes when it is short.
  class Found {
   public:
    static constexpr std::size_t paddedSize = 16;
    const KeywordEntry* entry() const { return entry_; }  // null for an unknown name
    std::string_view value() const { return entry_ == nullptr ? std::string_view() : entry_->value; }
    bool fits() const { return size_ <= paddedSize; }
    std::size_t size() const { return size_; }  // of the value
    // The value, then zeros up to paddedSize bytes, when it fits.
    const char* padded() const { return padded_.data(); }

   private:
    friend class LookupCache;
    const KeywordEntry* entry_;
    std::size_t size_;
    std::array<char, paddedSize> padded_;
  };

  explicit LookupCache(const KeywordList& list, KeywordResolver* resolver = nullptr)
      : list_(list), resolver_(resolver) {}

  // What list.findKeyword(name) gives, as the resolver settles it, and throws.
  const KeywordEntry* find(std::string_view name) {
    return name.size() > longestKept ? lookUp(name) : find(NameKey::of(name), name).entry();
  }

  // find(name), kept, for the name that `key` stands for. Costs a hash and a comparison of the
  // key when the name was found before.
  const Found& find(const NameKey& key, std::string_view name) {
    const std::size_t slot = slotOf(key);
    if (!same(keys_[slot], key)) fill(slot, key, name);
    return found_[slot];
  }

 private:
  const KeywordEntry* lookUp(std::string_view name) {
    const KeywordEntry* listed = list_.findKeyword(name);
    return resolver_ == nullptr ? listed : resolver_->resolve(name, listed);
  }

  // A slot takes a name that is not the one it holds.
  void fill(std::size_t slot, const NameKey& key, std::string_view name) {
    Found& found = found_[slot];
    found.entry_ = lookUp(name);
    const std::string_view value = found.value();
    found.size_ = value.size();
    found.padded_ = {};
    if (found.fits()) std::copy(value.begin(), value.end(), found.padded_.begin());
    keys_[slot] = key;
  }

  // Compared as one: a branch for each word would cost more than the loads.
  static bool same(const NameKey& a, const NameKey& b) {
    text::Word differences = 0;
    for (std::size_t i = 0; i < a.words.size(); ++i) differences |= a.words[i] ^ b.words[i];
    return differences == 0;
  }

  // One folded product spreads the whole key over the slots; the words go into it summed, as
  // two keys that sum alike only cost each other a lookup.
  static std::size_t slotOf(const NameKey& key) {
    const auto& [first, second, last] = key.words;
    return static_cast<std::size_t>(text::mix(first + second * text::goldenRatio, last) % slotCount);
  }

  // Room for the names of a large header with few of them pushing each other out. A slot's key
  // is 0, which no name has, until the slot is filled; what it found is left unset until then,
  // since clearing it too would cost a run more than the few names it looks up.
  static constexpr std::size_t slotCount = 128;

  const KeywordList& list_;
  KeywordResolver* resolver_;
  std::array<NameKey, slotCount> keys_{};
  std::array<Found, slotCount> found_;
};

}  // namespace quillet
