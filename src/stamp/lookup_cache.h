#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>
#include <string_view>

#include "revision/keyword_list.h"
#include "text/words.h"

namespace quillet {

// What the names of a prototype found in the keyword list, kept for the names that come again, as
// most do: finding one again costs a hash of its key and a comparison, not a lookup in the list.
// A name of up to longestKept bytes, which covers the names that headers use, is kept by its key,
// from a slot chosen by a hash of the whole key on; the first keptNames of each kind stay, and a
// name that another one has pushed out after them is looked up again, a longer name each time. The list must not change
// while the cache is in use. A resolver, when there is one, has the last word on each name that the list is asked for.
class LookupCache {
 public:
  static constexpr std::size_t longestKept = 23;
  // How many bytes a key is read from: the longest kept name and its "}".
  static constexpr std::size_t keySpan = longestKept + 1;

  // The words that stand for a kept name: its bytes and the "}" after them from the lowest byte
  // of the first word on, then zeros. No name holds a "}", so no other name has the same words,
  // and none has all three 0.
  struct NameKey {
    std::array<text::Word, keySpan / sizeof(text::Word)> words;

    // The key of the name of `size` bytes at `name`, at most longestKept, read in whole words:
    // its "}" must follow it, and keySpan bytes from `name` must be readable.
    static NameKey at(const char* name, std::size_t size) {
      NameKey key;
      for (std::size_t i = 0; i < key.words.size(); ++i) key.words[i] = wordAt(name, size, i);
      return key;
    }
    // Word i of at(name, size), read alone.
    static text::Word wordAt(const char* name, std::size_t size, std::size_t i) {
      return text::loadWord(name + sizeof(text::Word) * i) & keptBytes[size][i];
    }
  };

  // For each size of a kept name, the bytes of each word of its key that the name and its "}"
  // fill.
  static constexpr auto keptBytes = [] {
    std::array<decltype(NameKey::words), keySpan> masks{};
    for (std::size_t size = 0; size < keySpan; ++size) {
      for (std::size_t i = 0; i < masks[size].size(); ++i) {
        const std::size_t offset = sizeof(text::Word) * i;
        masks[size][i] = text::lowBytes(~text::Word{0}, size + 1 - std::min(size + 1, offset));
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

  // What list.findKeyword(name) gives, or with a resolver what lookUpKeyword gives, and throws.
  const KeywordEntry* find(std::string_view name) {
    if (name.size() > longestKept) return lookUp(name);
    std::array<char, keySpan> text{};  // the name as a placeholder holds it
    std::copy(name.begin(), name.end(), text.begin());
    text[name.size()] = '}';
    return findKept({text.data(), name.size()}).entry();
  }

  // find(name), kept, for a name of at most longestKept bytes read as NameKey::at reads it. Costs
  // a hash and a comparison of its key when the name was found before. A name shorter than a
  // word, as most of those that prototypes use are, has its "}" in the first word of its key,
  // which then stands for it alone and is never 0: it is kept by that word, in slots of its own,
  // and its other words are neither read nor hashed nor compared. The branch goes the same way
  // for name after name in most prototypes.
  const Found& findKept(std::string_view name) {
    if (name.size() < sizeof(text::Word)) [[likely]] {
      return find(short_, NameKey::wordAt(name.data(), name.size(), 0), name);
    }
    return find(long_, NameKey::at(name.data(), name.size()), name);
  }

  // How many names of each kind, short or long, the cache keeps before a name pushes another out:
  // up to this many, each is looked up in the list once, whatever their hashes.
  static constexpr std::size_t keptNames = 48;

 private:
  // Room for the names of a large header, kept by open addressing: a name whose slot another
  // holds takes the next free one, so that names whose hashes meet do not push each other out,
  // as they would with one slot to each hash. No more: a run clears every key, whether it names
  // a keyword or not.
  static constexpr std::size_t slotCount = 64;
  static_assert(keptNames < slotCount && std::has_single_bit(slotCount));

  template <typename Key>
  struct Slots {
    // A slot's key is 0, which no name has, until the slot is filled; what it found is left unset
    // until then, since clearing it too would cost a run more than the few names it looks up.
    std::array<Key, slotCount> keys{};
    std::array<Found, slotCount> found;
    std::size_t used = 0;
    // How far past its own slot the farthest kept name lies: a name is not kept when it is not
    // within that many slots of its own.
    std::size_t farthest = 0;
  };

  // The slot that holds `key`, and what its name found. A name that is there is most often in
  // its own slot, found by one comparison; the others are looked for apart, out of line, so that
  // this path keeps its values in registers.
  template <typename Key>
  const Found& find(Slots<Key>& slots, const Key& key, std::string_view name) {
    const std::size_t home = slotOf(key) >> (std::numeric_limits<text::Word>::digits - std::countr_zero(slotCount));
    if (same(slots.keys[home], key)) [[likely]]
      return slots.found[home];
    return findAway(slots, home, key, name);
  }

  // find, for a name that its own slot does not hold: the name if it is kept, else looked up and
  // kept (see keep).
  template <typename Key>
  const Found& findAway(Slots<Key>& slots, std::size_t home, const Key& key, std::string_view name);
  // Keeps a name that the cache lacks: in the first free slot from its own while fewer than
  // keptNames are kept, else in its own slot, in place of the name there.
  template <typename Key>
  const Found& keep(Slots<Key>& slots, std::size_t home, const Key& key, std::string_view name);
  const KeywordEntry* lookUp(std::string_view name);
  // A slot takes a name that is not the one it holds.
  void fill(Found& found, std::string_view name);

  template <typename Key>
  static bool isFree(const Key& key) {
    return same(key, Key{});
  }
  static bool same(text::Word a, text::Word b) { return a == b; }
  // Compared as one: a branch for each word would cost more than the loads.
  static bool same(const NameKey& a, const NameKey& b) {
    text::Word differences = 0;
    for (std::size_t i = 0; i < a.words.size(); ++i) differences |= a.words[i] ^ b.words[i];
    return differences == 0;
  }

  // A folded product spreads every byte of a short name's key over its top bits, which choose
  // the slot: its low bits would put names that differ in one byte, as numbered names do, in few
  // slots.
  static text::Word slotOf(text::Word key) { return text::foldedProduct(key, text::goldenRatio); }
  // The words of a long name's key go into one folded product summed, as two keys that sum alike
  // only share a slot.
  static text::Word slotOf(const NameKey& key) {
    const auto& [first, second, last] = key.words;
    return text::mix(first + second * text::goldenRatio, last);
  }

  const KeywordList& list_;
  KeywordResolver* resolver_;
  Slots<text::Word> short_;
  Slots<NameKey> long_;
};

}  // namespace quillet
