#include "revision/keyword_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "text/words.h"

namespace quillet {
namespace {

// The byte of a hash kept in its slot: never 0, which marks an empty slot, and taken from the
// bits above those that choose the slot.
std::uint8_t tagOf(std::size_t hash) {
  constexpr int tagShift = 57;  // the top seven bits, plus one: 1 to 128
  return static_cast<std::uint8_t>((hash >> tagShift) + 1);
}

// A packed entry's word holds, from its lowest bit up: a 0 bit, which marks it packed; where its
// name begins in the packed text; the name's size; the bytes between name and value; and the
// value's size, each in a field of the width below. An entry that does not fit is an object.
constexpr int nameAtBits = 32;
constexpr int nameSizeBits = 10;
constexpr int gapBits = 5;
constexpr int valueSizeBits = 16;
constexpr int nameAtShift = 1;
constexpr int nameSizeShift = nameAtShift + nameAtBits;
constexpr int gapShift = nameSizeShift + nameSizeBits;
constexpr int valueSizeShift = gapShift + gapBits;
static_assert(valueSizeShift + valueSizeBits == 64);

bool fits(std::size_t number, int bits) { return number < (std::size_t{1} << bits); }

std::size_t field(std::uint64_t word, int shift, int bits) {
  return static_cast<std::size_t>((word >> shift) & ((std::uint64_t{1} << bits) - 1));
}

// Whether `name` is `wanted`, their last bytes compared first: the names of one revision file
// often share their beginnings and differ at their ends (KEY000001, KEY000002), so that most
// names are told apart without a comparison of their texts.
bool isNamed(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && (name.empty() || name.back() == wanted.back()) && name == wanted;
}

}  // namespace

KeywordList::KeywordList(std::pmr::memory_resource& memory)
    : arena_(firstArenaBlock, &memory),
      packed_(&memory),
      adopted_(&memory),
      appended_(&memory),
      stored_(arena_),
      head_(&memory),
      index_(memory) {}

std::string_view KeywordList::adopt(std::pmr::string text) {
  if (packedText_.data() != nullptr) return adopted_.emplace_front(std::move(text));
  packed_ = std::move(text);
  packedText_ = packed_;
  // Room for an entry every 8 bytes of the text (few lines are shorter) spares the copies of
  // growing, and memory not written to costs nothing.
  appended_.reserve(packedText_.size() / 8);
  return packedText_;
}

std::string_view KeywordList::keepCopy(std::string_view text) {
  // Empty, yet pointing somewhere: the expander copies values with memcpy, which takes no null.
  if (text.empty()) return std::string_view("", 0);
  auto* copy = static_cast<char*>(arena_.allocate(text.size(), 1));
  std::memcpy(copy, text.data(), text.size());  // the library's, which copies a short name in a few moves
  return {copy, text.size()};
}

void KeywordList::append(std::string_view name, std::string_view value) {
  const std::string_view keptName = keepCopy(name);  // first, so that every compiler lays them out alike
  appendKept(keptName, keepCopy(value));
}

KeywordList::EntryId KeywordList::store(const KeywordEntry& entry) const {
  if (stored_.size() >= storedBit) throw std::bad_alloc();  // beyond what an entry number can say
  return static_cast<EntryId>(stored_.add(entry)) | storedBit;
}

std::optional<std::uint64_t> KeywordList::packedWord(std::string_view name, std::string_view value) const {
  // Offsets as differences of addresses, unsigned: a name that lies before the packed text, or a
  // value before the end of the name, wraps to an offset too large for its field.
  const auto address = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const std::uintptr_t nameAt = address(name.data()) - address(packedText_.data());
  const std::uintptr_t gap = address(value.data()) - address(name.data()) - name.size();
  if (!fits(nameAt, nameAtBits) || !fits(name.size(), nameSizeBits) || !fits(gap, gapBits) ||
      !fits(value.size(), valueSizeBits) || nameAt + name.size() + gap + value.size() > packedText_.size()) {
    return std::nullopt;
  }
  return std::uint64_t{nameAt} << nameAtShift | std::uint64_t{name.size()} << nameSizeShift |
         std::uint64_t{gap} << gapShift | std::uint64_t{value.size()} << valueSizeShift;
}

void KeywordList::appendKept(std::string_view name, std::string_view value) {
  if (appended_.size() >= storedBit) throw std::bad_alloc();  // beyond what an entry number can say
  // Room for the entries of a small revision file at once, rather than growing by doubling.
  if (appended_.capacity() == 0) appended_.reserve(32);
  if (const std::optional<std::uint64_t> word = packedWord(name, value)) {
    appended_.push_back(*word);
  } else {
    appendStored(name, value);
  }
}

// Apart from appendKept, which the reader calls for every line: most lines are packed, and this
// way they pay for no exception handling.
void KeywordList::appendStored(std::string_view name, std::string_view value) {
  const EntryId id = store({.name = name, .value = value});
  try {
    appended_.push_back(std::uint64_t{id & ~storedBit} * 2 + 1);
  } catch (...) {
    stored_.shrink(stored_.size() - 1);
    throw;
  }
}

void KeywordList::addKeyword(std::string_view name, std::string_view value, EntryKind kind) {
  const EntryId id = store({.name = keepCopy(name), .value = keepCopy(value), .derived = kind == EntryKind::derived});
  try {
    if (head_.capacity() == 0) head_.reserve(16);  // the counters and the derived keywords at once
    head_.push_back(id);
    try {
      index_.insert(stored(id).name, id, nameOfId());
    } catch (...) {
      head_.pop_back();
      throw;
    }
  } catch (...) {
    stored_.shrink(stored_.size() - 1);
    throw;
  }
}

void KeywordList::reserveHead(std::size_t count) {
  head_.reserve(head_.size() + count);
  stored_.reserve(count);
  index_.reserve(count, nameOfId());
}

// Inline, a hint that the iterator takes: writing a long revision file back unpacks every entry.
// Only this file uses it.
inline KeywordEntry KeywordList::unpack(std::size_t at) const {
  const std::uint64_t word = appended_[at];
  if ((word & 1) != 0) return stored(idOf(at));
  const char* name = packedText_.data() + field(word, nameAtShift, nameAtBits);
  const std::size_t nameSize = field(word, nameSizeShift, nameSizeBits);
  const char* value = name + nameSize + field(word, gapShift, gapBits);
  return {{name, nameSize}, {value, field(word, valueSizeShift, valueSizeBits)}, false};
}

KeywordList::EntryId KeywordList::idOf(std::size_t at) const {
  const std::uint64_t word = appended_[at];
  return (word & 1) != 0 ? static_cast<EntryId>(word >> 1) | storedBit : static_cast<EntryId>(at);
}

std::string_view KeywordList::nameAt(std::size_t at) const {
  const std::uint64_t word = appended_[at];
  if ((word & 1) != 0) return stored(idOf(at)).name;
  return {packedText_.data() + field(word, nameAtShift, nameAtBits), field(word, nameSizeShift, nameSizeBits)};
}

std::string_view KeywordList::nameOf(EntryId id) const { return (id & storedBit) != 0 ? stored(id).name : nameAt(id); }

const KeywordEntry* KeywordList::findKeyword(std::string_view name) const {
  // The index holds the head and the appended entries before indexedUpTo_, which come before all
  // the others: a name found there is found, and only a miss has to look further.
  if (EntryId* slot = index_.find(name, nameOfId())) {
    // A packed entry gets an object of its own the first time it is found, which lasts.
    if ((*slot & storedBit) == 0) *slot = store(unpack(*slot));
    return &stored(*slot);
  }
  return indexedUpTo_ < appended_.size() ? findUnindexed(name) : nullptr;
}

const KeywordEntry* KeywordList::findUnindexed(std::string_view name) const {
  // A scan reads the entries' words in order and costs a fraction of indexing, which reads a
  // table's slots at random. Lookups therefore scan, so that a name near the top (a counter) or
  // one that no line has costs a pass over the words, until they have scanned this many times
  // the entries that the index lacks: then the index takes them all, and the scans have cost at
  // most a third of what indexing costs.
  constexpr std::size_t scansPerIndexing = 2;
  const std::size_t unindexed = appended_.size() - indexedUpTo_;
  if (scanned_ >= scansPerIndexing * unindexed) {
    indexUnindexed();
    return findKeyword(name);
  }
  std::size_t at = indexedUpTo_;
  while (at < appended_.size() && !isNamed(nameAt(at), name)) ++at;
  scanned_ += at - indexedUpTo_;
  if (at == appended_.size()) return nullptr;
  // A packed entry found becomes an object in its place, which the next scan or the index finds:
  // the name's entry lasts without a slot of the index, which would cost a small list more than
  // its scans.
  if ((appended_[at] & 1) == 0) appended_[at] = std::uint64_t{store(unpack(at)) & ~storedBit} * 2 + 1;
  return &stored(idOf(at));
}

void KeywordList::indexUnindexed() const {
  index_.reserve(appended_.size() - indexedUpTo_, nameOfId());
  // Each name is hashed this many entries before it goes in, and its slot fetched from memory
  // then: far enough ahead for the slot to arrive in time, near enough to stay in cache.
  constexpr std::size_t lookahead = 16;
  std::array<std::size_t, lookahead> hashes{};
  const std::size_t begin = indexedUpTo_;
  const std::size_t end = appended_.size();
  const auto hashAhead = [&](std::size_t at) {
    const std::size_t hash = text::hashBytes(nameAt(at));
    index_.prefetch(hash);
    hashes[at % lookahead] = hash;
  };
  for (std::size_t at = begin; at < std::min(begin + lookahead, end); ++at) hashAhead(at);
  for (std::size_t at = begin; at < end; ++at) {
    const std::size_t hash = hashes[at % lookahead];
    if (at + lookahead < end) hashAhead(at + lookahead);
    // An entry of the name already there, from the head or a scan, comes before this one.
    const std::size_t slot = index_.slotOf(nameAt(at), hash, nameOfId());
    if (index_.isFree(slot)) index_.fill(slot, hash, idOf(at));
  }
  indexedUpTo_ = end;
}

KeywordList::Iterator KeywordList::begin() const { return Iterator(this, head_.size(), 0); }

KeywordList::Iterator KeywordList::end() const { return Iterator(this, 0, appended_.size()); }

KeywordList::Iterator::Iterator(const KeywordList* list, std::size_t headLeft, std::size_t at)
    : list_(list), headLeft_(headLeft), at_(at) {
  read();
}

void KeywordList::Iterator::read() {
  if (headLeft_ > 0) {
    current_ = list_->stored(list_->head_[headLeft_ - 1]);
  } else if (at_ < list_->appended_.size()) {
    current_ = list_->unpack(at_);
  }
}

KeywordList::Iterator& KeywordList::Iterator::operator++() {
  if (headLeft_ > 0) {
    --headLeft_;
  } else {
    ++at_;
  }
  read();
  return *this;
}

void KeywordList::EntryStore::addChunk() {
  // Grown by doubling, and before the chunk is made, so that the push below cannot throw.
  if (chunks_.size() == chunks_.capacity()) chunks_.reserve(std::max<std::size_t>(4, 2 * chunks_.size()));
  chunks_.push_back(chunks_.get_allocator().allocate_object<KeywordEntry>(chunkSize));
}

template <typename NameOf>
KeywordList::EntryId* KeywordList::NameIndex::find(std::string_view name, const NameOf& nameOf) {
  if (ids_.empty()) return nullptr;
  const std::size_t at = slotOf(name, text::hashBytes(name), nameOf);
  return isFree(at) ? nullptr : &ids_[at].id;
}

template <typename NameOf>
KeywordList::EntryId& KeywordList::NameIndex::insert(std::string_view name, EntryId id, const NameOf& nameOf) {
  reserve(1, nameOf);
  const std::size_t hash = text::hashBytes(name);
  const std::size_t at = slotOf(name, hash, nameOf);
  if (isFree(at)) {
    fill(at, hash, id);
  } else {
    ids_[at].id = id;
  }
  return ids_[at].id;
}

template <typename NameOf>
void KeywordList::NameIndex::grow(std::size_t count, const NameOf& nameOf) {
  constexpr std::size_t initialSlots = 64;  // a typical run's two dozen names, never regrown
  const std::size_t needed = 2 * (used_ + count);
  const std::size_t slotCount = std::max(initialSlots, std::bit_ceil(needed));
  // Made with the same memory, so that the swaps below only exchange the tables.
  std::pmr::vector<SlotId> ids(slotCount, ids_.get_allocator());
  std::pmr::vector<std::uint8_t> tags(slotCount, 0, tags_.get_allocator());
  std::swap(ids_, ids);
  std::swap(tags_, tags);
  // The names are all different: each goes to the first free slot from its own.
  const std::size_t mask = slotCount - 1;
  for (std::size_t old = 0; old < ids.size(); ++old) {
    if (tags[old] == 0) continue;
    std::size_t at = text::hashBytes(nameOf(ids[old].id)) & mask;
    while (!isFree(at)) at = (at + 1) & mask;
    ids_[at] = ids[old];
    tags_[at] = tags[old];
  }
}

template <typename NameOf>
std::size_t KeywordList::NameIndex::slotOf(std::string_view name, std::size_t hash, const NameOf& nameOf) const {
  const std::size_t mask = ids_.size() - 1;
  const std::uint8_t tag = tagOf(hash);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    if (tags_[at] == 0 || (tags_[at] == tag && nameOf(ids_[at].id) == name)) return at;
  }
}

void KeywordList::NameIndex::prefetch(std::size_t hash) const {
  const std::size_t at = hash & (ids_.size() - 1);
  text::prefetch(&tags_[at]);
  text::prefetch(&ids_[at]);
}

void KeywordList::NameIndex::fill(std::size_t at, std::size_t hash, EntryId id) {
  ids_[at].id = id;
  tags_[at] = tagOf(hash);
  ++used_;
}

}  // namespace quillet
