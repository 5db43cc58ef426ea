#include "revision/keyword_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace quillet {
namespace {

constexpr std::uint64_t hashMultiplier = 0x9E3779B97F4A7C15;  // 2^64 over the golden ratio
constexpr std::uint64_t wordMultiplier = 0xE7037ED1A0B428DB;

// The full product of two words, its halves folded together: every bit of either factor
// reaches every bit of the result. GCC and clang give 64-bit targets a 128-bit integer.
__extension__ using Product = unsigned __int128;
std::uint64_t foldedProduct(std::uint64_t a, std::uint64_t b) {
  const Product product = static_cast<Product>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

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

// One word of the name into the hash.
std::uint64_t mix(std::uint64_t hash, std::uint64_t word) { return foldedProduct(hash ^ word, wordMultiplier); }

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
  return static_cast<std::size_t>(hash);
}

// The byte of a hash kept in its slot: never 0, which marks an empty slot, and taken from the
// bits above those that choose the slot.
std::uint8_t tagOf(std::size_t hash) { return static_cast<std::uint8_t>((hash >> 57) + 1); }

// The appended entries are stored as unsigned numbers of 7 bits a byte, the high bit set in
// every byte but the last: the few bytes that a short line needs. An entry's numbers are
// gathered here and added to the store at once.
class NumberBytes {
 public:
  void put(std::uint64_t number) {
    for (; number >= 0x80; number >>= 7) bytes_[size_++] = static_cast<unsigned char>(number | 0x80);
    bytes_[size_++] = static_cast<unsigned char>(number);
  }
  const unsigned char* begin() const { return bytes_.data(); }
  const unsigned char* end() const { return bytes_.data() + size_; }

 private:
  std::array<unsigned char, 4 * 10> bytes_;  // four numbers of at most 10 bytes each
  std::size_t size_ = 0;
};

std::uint64_t takeNumber(const unsigned char*& bytes) {
  std::uint64_t number = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = *bytes++;
    number |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return number;
  }
}

// Whether `part` lies inside `whole`; compared as addresses, since the two may be unrelated.
bool liesIn(std::string_view part, std::string_view whole) {
  const auto address = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
  return part.data() != nullptr && whole.data() != nullptr && address(part.data()) >= address(whole.data()) &&
         address(part.data()) + part.size() <= address(whole.data()) + whole.size();
}

}  // namespace

KeywordList::KeywordList(std::pmr::memory_resource& memory)
    : texts_(&memory),
      adopted_(&memory),
      appended_(&memory),
      stored_(memory),
      head_(&memory),
      index_(memory) {}

std::string_view KeywordList::adopt(std::pmr::string text) {
  const std::string_view kept = adopted_.emplace_back(std::move(text));
  if (packedText_.empty()) {
    packedText_ = kept;
    // An ordinary line packs into about a third of its bytes: room for them all at once spares
    // the copies of growing, and memory not written to costs nothing.
    appended_.reserve(kept.size() / 3);
  }
  return kept;
}

std::string_view KeywordList::hold(std::string_view text) {
  if (text.empty()) return {};
  auto* copy = static_cast<char*>(texts_.allocate(text.size(), 1));
  std::ranges::copy(text, copy);
  const std::string_view kept(copy, text.size());
  if (packedText_.empty()) packedText_ = kept;
  return kept;
}

void KeywordList::append(std::string_view name, std::string_view value) { appendEntry(hold(name), hold(value)); }

void KeywordList::appendHeld(std::string_view name, std::string_view value) { appendEntry(name, value); }

KeywordList::EntryId KeywordList::store(const KeywordEntry& entry) const {
  if (stored_.size() >= storedBit) throw std::bad_alloc();  // beyond what an entry number can say
  return static_cast<EntryId>(stored_.add(entry)) | storedBit;
}

void KeywordList::appendEntry(std::string_view name, std::string_view value) {
  const std::size_t before = appended_.size();
  const bool packs = liesIn(name, packedText_) && liesIn(value, packedText_) &&
                     value.data() >= name.data() + name.size() && before < storedBit;
  const std::size_t storedBefore = stored_.size();
  NumberBytes numbers;
  try {
    // Room for the entries of a small revision file at once, rather than growing by doubling.
    if (appended_.capacity() == 0) appended_.reserve(256);
    if (packs) {
      const auto nameAt = static_cast<std::size_t>(name.data() - packedText_.data());
      numbers.put(std::uint64_t{nameAt} * 2);
      numbers.put(name.size());
      numbers.put(static_cast<std::size_t>(value.data() - (name.data() + name.size())));
      numbers.put(value.size());
    } else {
      const EntryId id = store(KeywordEntry{name, value, false});
      numbers.put(std::uint64_t{id & ~storedBit} * 2 + 1);
    }
    appended_.insert(appended_.end(), numbers.begin(), numbers.end());
  } catch (...) {
    appended_.resize(before);
    stored_.shrink(storedBefore);
    throw;
  }
  ++appendedCount_;
}

void KeywordList::addKeyword(std::string_view name, std::string_view value, bool derived) {
  const EntryId id = store(KeywordEntry{hold(name), hold(value), derived});
  try {
    if (head_.capacity() == 0) head_.reserve(16);  // the counters and the derived keywords at once
    head_.push_back(id);
    try {
      index_.insert(stored(id).name, id, true, [this](EntryId other) { return nameOf(other); });
    } catch (...) {
      head_.pop_back();
      throw;
    }
  } catch (...) {
    stored_.shrink(stored_.size() - 1);
    throw;
  }
}

KeywordList::Appended KeywordList::unpack(std::size_t at) const {
  const unsigned char* bytes = appended_.data() + at;
  const std::uint64_t first = takeNumber(bytes);
  Appended appended;
  if (first % 2 == 1) {
    appended.id = static_cast<EntryId>(first / 2) | storedBit;
    appended.entry = stored(appended.id);
  } else {
    const auto nameAt = static_cast<std::size_t>(first / 2);
    const auto nameSize = static_cast<std::size_t>(takeNumber(bytes));
    const auto valueAt = nameAt + nameSize + static_cast<std::size_t>(takeNumber(bytes));
    const auto valueSize = static_cast<std::size_t>(takeNumber(bytes));
    appended.id = static_cast<EntryId>(at);
    appended.entry = {packedText_.substr(nameAt, nameSize), packedText_.substr(valueAt, valueSize), false};
  }
  appended.next = static_cast<std::size_t>(bytes - appended_.data());
  return appended;
}

std::string_view KeywordList::nameOf(EntryId id) const {
  return (id & storedBit) != 0 ? stored(id).name : unpack(id).entry.name;
}

const KeywordEntry* KeywordList::findKeyword(std::string_view name) const {
  const auto nameOfId = [this](EntryId id) { return nameOf(id); };
  EntryId* slot = index_.find(name, nameOfId);
  // The index holds the head and the appended entries up to indexedUpTo_, which come before all
  // the others: a name found there is found for good, and only a miss has to index further.
  while (slot == nullptr && indexedUpTo_ < appended_.size()) {
    indexMoreAppended();
    slot = index_.find(name, nameOfId);
  }
  if (slot == nullptr) return nullptr;
  // A packed entry gets an object of its own the first time it is found, which lasts.
  if ((*slot & storedBit) == 0) *slot = store(unpack(*slot).entry);
  return &stored(*slot);
}

void KeywordList::indexMoreAppended() const {
  // Each step indexes seven times as many entries as are indexed, so that a name near the top
  // of a long revision file (a counter, typically) costs a small index, a name that no entry has
  // costs the whole, and the regrowths between steps re-place at most a seventh more entries.
  constexpr std::size_t firstStep = 256;
  const std::size_t step = std::min(std::max(firstStep, 7 * indexedCount_), appendedCount_ - indexedCount_);
  const auto nameOfId = [this](EntryId id) { return nameOf(id); };
  index_.reserve(step, nameOfId);
  // Far enough ahead for a slot to arrive from memory in time, near enough to stay in cache.
  constexpr std::size_t lookahead = 16;
  struct Pending {
    std::string_view name;
    std::size_t hash = 0;
    EntryId id = 0;
  };
  std::array<Pending, lookahead> pending;
  std::size_t ahead = indexedUpTo_;
  const auto fetch = [&](Pending& next) {
    const Appended appended = unpack(ahead);
    next = {appended.entry.name, hashName(appended.entry.name), appended.id};
    index_.prefetch(next.hash);
    ahead = appended.next;
  };
  std::size_t queued = 0;
  for (; queued < std::min(lookahead, step); ++queued) fetch(pending[queued]);
  for (std::size_t done = 0; done < step; ++done) {
    const Pending& next = pending[done % lookahead];
    const std::size_t at = index_.slotOf(next.name, next.hash, nameOfId);
    if (index_.isFree(at)) index_.fill(at, next.hash, next.id);
    if (queued < step) fetch(pending[queued++ % lookahead]);
  }
  indexedUpTo_ = ahead;
  indexedCount_ += step;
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
    const Appended appended = list_->unpack(at_);
    current_ = appended.entry;
    next_ = appended.next;
  }
}

KeywordList::Iterator& KeywordList::Iterator::operator++() {
  if (headLeft_ > 0) {
    --headLeft_;
  } else {
    at_ = next_;
  }
  read();
  return *this;
}

KeywordList::EntryStore::~EntryStore() {
  for (KeywordEntry* chunk : chunks_) chunks_.get_allocator().deallocate_object(chunk, chunkSize);
}

std::size_t KeywordList::EntryStore::add(const KeywordEntry& entry) {
  if (size_ == chunks_.size() * chunkSize) {
    chunks_.reserve(chunks_.size() + 1);  // so that the push below cannot throw
    chunks_.push_back(chunks_.get_allocator().allocate_object<KeywordEntry>(chunkSize));
  }
  std::construct_at(&chunks_[size_ >> chunkBits][size_ & (chunkSize - 1)], entry);
  return size_++;
}

template <typename NameOf>
KeywordList::EntryId* KeywordList::NameIndex::find(std::string_view name, const NameOf& nameOf) {
  if (ids_.empty()) return nullptr;
  const std::size_t at = slotOf(name, hashName(name), nameOf);
  return isFree(at) ? nullptr : &ids_[at];
}

template <typename NameOf>
void KeywordList::NameIndex::insert(std::string_view name, EntryId id, bool replace, const NameOf& nameOf) {
  reserve(1, nameOf);
  const std::size_t hash = hashName(name);
  const std::size_t at = slotOf(name, hash, nameOf);
  if (isFree(at)) {
    fill(at, hash, id);
  } else if (replace) {
    ids_[at] = id;
  }
}

template <typename NameOf>
void KeywordList::NameIndex::reserve(std::size_t count, const NameOf& nameOf) {
  constexpr std::size_t initialSlots = 64;  // a typical run's two dozen names, never regrown
  const std::size_t needed = 2 * (used_ + count);
  if (needed <= ids_.size()) return;
  const std::size_t slotCount = std::max(initialSlots, std::bit_ceil(needed));
  // Made with the same memory, so that the swaps below only exchange the tables.
  std::pmr::vector<EntryId> ids(slotCount, 0, ids_.get_allocator());
  std::pmr::vector<std::uint8_t> tags(slotCount, 0, tags_.get_allocator());
  std::swap(ids_, ids);
  std::swap(tags_, tags);
  // The names are all different: each goes to the first free slot from its own.
  const std::size_t mask = slotCount - 1;
  for (std::size_t old = 0; old < ids.size(); ++old) {
    if (tags[old] == 0) continue;
    std::size_t at = hashName(nameOf(ids[old])) & mask;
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
    if (tags_[at] == 0 || (tags_[at] == tag && nameOf(ids_[at]) == name)) return at;
  }
}

void KeywordList::NameIndex::prefetch(std::size_t hash) const {
  const std::size_t at = hash & (ids_.size() - 1);
  __builtin_prefetch(&tags_[at]);
  __builtin_prefetch(&ids_[at]);
}

void KeywordList::NameIndex::fill(std::size_t at, std::size_t hash, EntryId id) {
  ids_[at] = id;
  tags_[at] = tagOf(hash);
  ++used_;
}

}  // namespace quillet
