#include "revision/keyword_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quillet {
namespace {

constexpr std::uint64_t hashMultiplier = 0x9E3779B97F4A7C15;  // 2^64 over the golden ratio

std::uint64_t load64(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

std::uint64_t load32(const char* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// One word of the name into the hash: the multiplication carries each bit upwards, and the
// rotation brings the well-mixed high half down, where the slot number is taken.
std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
  return std::rotl((hash ^ word) * hashMultiplier, 32);
}

// The last 1 to 8 bytes of a name as one word, read without a byte loop: two overlapping
// loads, or three single bytes for the shortest names.
std::uint64_t tailWord(const char* bytes, std::size_t size) {
  if (size >= 8) return load64(bytes + size - 8);
  if (size >= 4) return load32(bytes) << 32 | load32(bytes + size - 4);
  const auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])); };
  return byte(0) << 16 | byte(size / 2) << 8 | byte(size - 1);
}

// Reads the name a word at a time: placeholder lookups hash every name of a prototype, so
// this is the expansion's hottest loop. The size goes in first, so that the overlapping reads
// of the tail cannot make two names of different sizes alike.
std::size_t hashName(std::string_view name) {
  std::uint64_t hash = name.size() * hashMultiplier;
  const char* bytes = name.data();
  std::size_t size = name.size();
  for (; size > 8; bytes += 8, size -= 8) hash = mix(hash, load64(bytes));
  if (size > 0) hash = mix(hash, tailWord(bytes, size));
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

// The byte of a hash kept in its slot: never 0, which marks an empty slot, and taken from the
// bits above those that choose the slot.
std::uint8_t tagOf(std::size_t hash) { return static_cast<std::uint8_t>((hash >> 57) + 1); }

}  // namespace

KeywordList::KeywordList(std::pmr::memory_resource& memory)
    : texts_(&memory), adopted_(&memory), entries_(&memory), index_(memory) {}

std::string_view KeywordList::adopt(std::pmr::string text) {
  return adopted_.emplace_back(std::move(text));
}

std::string_view KeywordList::hold(std::string_view text) {
  if (text.empty()) return {};
  auto* copy = static_cast<char*>(texts_.allocate(text.size(), 1));
  std::ranges::copy(text, copy);
  return {copy, text.size()};
}

void KeywordList::append(std::string_view name, std::string_view value) { appendEntry(hold(name), hold(value)); }

void KeywordList::appendHeld(std::string_view name, std::string_view value) { appendEntry(name, value); }

void KeywordList::appendEntry(std::string_view name, std::string_view value) {
  entries_.emplace_back(KeywordEntry{name, value, false});
  ++unindexed_;
}

void KeywordList::indexAppended() const {
  const auto first = entries_.end() - static_cast<std::ptrdiff_t>(unindexed_);
  index_.insertAll(first, entries_.end());
  unindexed_ = 0;
}

void KeywordList::addKeyword(std::string_view name, std::string_view value, bool derived) {
  const KeywordEntry& entry = entries_.emplace_front(KeywordEntry{hold(name), hold(value), derived});
  try {
    index_.insert(entry, true);
  } catch (...) {
    entries_.pop_front();
    throw;
  }
}

const KeywordEntry* KeywordList::findKeyword(std::string_view name) const {
  if (unindexed_ > 0) indexAppended();
  return index_.find(name);
}

template <typename Iterator>
void KeywordList::NameIndex::insertAll(Iterator first, Iterator last) {
  // Far enough ahead for the slot to arrive from memory in time, near enough to stay in cache.
  constexpr std::size_t lookahead = 16;
  reserve(static_cast<std::size_t>(last - first));
  const std::size_t mask = entries_.size() - 1;
  std::array<std::size_t, lookahead> hashes{};
  Iterator ahead = first;
  for (std::size_t i = 0; ahead != last && i < lookahead; ++i, ++ahead) {
    hashes[i] = hashName(ahead->name);
    __builtin_prefetch(&tags_[hashes[i] & mask]);
  }
  for (std::size_t i = 0; first != last; ++i, ++first) {
    std::size_t& hash = hashes[i % lookahead];
    const std::size_t at = slotOf(first->name, hash);
    if (entries_[at] == nullptr) {
      entries_[at] = &*first;
      tags_[at] = tagOf(hash);
      ++used_;
    }
    if (ahead != last) {
      hash = hashName(ahead->name);
      __builtin_prefetch(&tags_[hash & mask]);
      __builtin_prefetch(&entries_[hash & mask]);
      ++ahead;
    }
  }
}

const KeywordEntry* KeywordList::NameIndex::find(std::string_view name) const {
  if (entries_.empty()) return nullptr;
  return entries_[slotOf(name, hashName(name))];
}

void KeywordList::NameIndex::insert(const KeywordEntry& entry, bool replace) {
  reserve(1);
  const std::size_t hash = hashName(entry.name);
  const std::size_t at = slotOf(entry.name, hash);
  if (entries_[at] == nullptr) {
    entries_[at] = &entry;
    tags_[at] = tagOf(hash);
    ++used_;
  } else if (replace) {
    entries_[at] = &entry;
  }
}

void KeywordList::NameIndex::reserve(std::size_t count) {
  constexpr std::size_t initialSlots = 32;
  const std::size_t needed = 2 * (used_ + count);
  if (needed <= entries_.size()) return;
  rehash(std::max(initialSlots, std::bit_ceil(needed)));
}

std::size_t KeywordList::NameIndex::slotOf(std::string_view name, std::size_t hash) const {
  const std::size_t mask = entries_.size() - 1;
  const std::uint8_t tag = tagOf(hash);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    if (tags_[at] == 0 || (tags_[at] == tag && entries_[at]->name == name)) return at;
  }
}

void KeywordList::NameIndex::rehash(std::size_t slotCount) {
  // Made with the same memory, so that the swaps below only exchange the tables.
  std::pmr::vector<const KeywordEntry*> entries(slotCount, nullptr, entries_.get_allocator());
  std::pmr::vector<std::uint8_t> tags(slotCount, 0, tags_.get_allocator());
  std::swap(entries_, entries);
  std::swap(tags_, tags);
  for (const KeywordEntry* entry : entries) {
    if (entry == nullptr) continue;
    const std::size_t hash = hashName(entry->name);
    const std::size_t at = slotOf(entry->name, hash);
    entries_[at] = entry;
    tags_[at] = tagOf(hash);
  }
}

}  // namespace quillet
