#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct KeywordEntry {
  std::string_view name;   // in text that the list keeps
  std::string_view value;  // in text that the list keeps
  bool derived = false;    // made by the program, never written to the revision file
};

// What an entry put at the head of the list is: a line of the revision file, written back with
// it, or a keyword that the run makes (the clock's, the counters', a define), never written back.
enum class EntryKind { fileLine, derived };

// The run's keywords in their order: lookups take the first entry of a name, and the revision
// file is written back in this order. Entries are never removed or changed once added.
//
// A revision file may hold millions of lines, so the list keeps an entry whose texts lie in the
// revision file's text, which it adopts (see adopt and appendKept), in one word: where its name
// and value lie in that text. Walking the list therefore makes each entry as it reaches it (see
// Iterator); findKeyword gives an entry that lasts as long as the list.
class KeywordList {
 public:
  class Iterator;

  explicit KeywordList(std::pmr::memory_resource& memory);
  KeywordList(const KeywordList&) = delete;
  KeywordList& operator=(const KeywordList&) = delete;

  // Keeps `text` for as long as the list lives, without copying its bytes when it was made
  // with the list's memory (see memory), and returns where it now lies. Names and values inside
  // it can then be appended with appendKept, which does not copy them. The first text adopted is
  // the packed text (see appendKept): the revision file's. Throws std::bad_alloc when memory is
  // exhausted.
  std::string_view adopt(std::pmr::string text);

  // Copies `text` into the list's own storage, for as long as the list lives, and returns the
  // copy. Throws std::bad_alloc when memory is exhausted.
  std::string_view keepCopy(std::string_view text);

  // The adders throw std::bad_alloc when memory is exhausted, and then leave the entries and
  // lookups as they were.

  // Puts an entry of the revision file at the end: an earlier entry of its name stays first.
  // Copies the texts.
  void append(std::string_view name, std::string_view value);

  // As append, for a name and a value that lie in a text that the list keeps (see adopt and
  // keepCopy): they are not copied, and the entry takes a word when both lie in the packed text,
  // within its first 4 GiB, the name shorter than 1 KiB and the value than 64 KiB.
  void appendKept(std::string_view name, std::string_view value);

  // Puts an entry at the head, ahead of every other entry of its name. Copies the texts.
  void addKeyword(std::string_view name, std::string_view value, EntryKind kind);

  // Makes room for `count` more entries at the head, so that adding them grows no table: many
  // defines then cost each an entry and a slot, not the copies of growing by doubling. Throws
  // std::bad_alloc when memory is exhausted, and then leaves the entries and lookups as they were.
  void reserveHead(std::size_t count);

  // The first entry whose name is exactly `name`, or null. Appended entries that the name index
  // lacks are scanned, as far as the lookup has to look, until the scans add up to a part of what
  // indexing them costs; then the index takes them all, and a lookup takes the same time however
  // long the list is. Throws std::bad_alloc when memory for the index or for the entry found is
  // exhausted; the lookup can then be tried again.
  const KeywordEntry* findKeyword(std::string_view name) const;

  // The first text that the list adopted, in which the entries of a revision file lie; empty
  // when it adopted none.
  std::string_view packedText() const { return packedText_; }

  // The memory that the list allocates from: a text made with it is adopted without a copy.
  std::pmr::memory_resource& memory() const { return *arena_.upstream_resource(); }

  Iterator begin() const;
  Iterator end() const;
  std::size_t size() const { return head_.size() + appended_.size(); }

 private:
  // The number of an entry: an entry object in stored_ when `storedBit` is set, else the
  // position in appended_ of a packed entry. A list of more than 2^31 entries would not fit in
  // memory anyway; adding one more throws std::bad_alloc.
  using EntryId = std::uint32_t;
  static constexpr EntryId storedBit = EntryId{1} << 31;

  // The entry that each name finds: open addressing over a power-of-two number of slots, at
  // most half of them used, so that a lookup touches one or two slots. A slot is an entry's
  // number and a byte of its name's hash beside it, which keeps the index small beside a long
  // revision file and spares most probes the visit to an entry of another name.
  class NameIndex {
   public:
    explicit NameIndex(std::pmr::memory_resource& memory) : ids_(&memory), tags_(&memory) {}

    // The slot of `name`'s entry, or null; `nameOf` gives the name of an entry number.
    template <typename NameOf>
    EntryId* find(std::string_view name, const NameOf& nameOf);

    // Makes `id` the entry that `name` finds, in place of any that it found before, and returns
    // its slot's entry number.
    template <typename NameOf>
    EntryId& insert(std::string_view name, EntryId id, const NameOf& nameOf);

    // Grows the table, if need be, to take `count` more names without growing again. Inline,
    // since every insert asks.
    template <typename NameOf>
    void reserve(std::size_t count, const NameOf& nameOf) {
      if (2 * (used_ + count) > ids_.size()) grow(count, nameOf);
    }

    // Where `name`, whose hash is `hash`, is or belongs: a free slot when it is not there.
    template <typename NameOf>
    std::size_t slotOf(std::string_view name, std::size_t hash, const NameOf& nameOf) const;
    // Starts fetching the slot of a hash from memory, so that inserting many names waits on
    // memory for several at once rather than for each in turn.
    void prefetch(std::size_t hash) const;
    bool isFree(std::size_t at) const { return tags_[at] == 0; }
    void fill(std::size_t at, std::size_t hash, EntryId id);

   private:
    template <typename NameOf>
    void grow(std::size_t count, const NameOf& nameOf);

    // An entry number that is left unset when made: a free slot's is never read, so that a table
    // of millions of slots costs the zero-filling of its tags alone.
    struct SlotId {
      SlotId() {}  // not = default, which would zero-fill the table
      EntryId id;
    };

    std::pmr::vector<SlotId> ids_;
    std::pmr::vector<std::uint8_t> tags_;  // 0 in an empty slot, else from the hash
    std::size_t used_ = 0;
  };

  // Entry objects that never move, numbered from 0. They lie in chunks of a fixed number, so
  // that an entry's number gives its address with a shift and a mask: lookups go through here.
  // The chunks and their table come from the list's arena, which frees them when the list goes.
  class EntryStore {
   public:
    explicit EntryStore(std::pmr::monotonic_buffer_resource& arena) : chunks_(&arena) {}
    EntryStore(const EntryStore&) = delete;
    EntryStore& operator=(const EntryStore&) = delete;

    const KeywordEntry& operator[](std::size_t number) const {
      return chunks_[number >> chunkBits][number & (chunkSize - 1)];
    }
    std::size_t size() const { return size_; }
    // Adds a copy of `entry` and returns its number. Throws std::bad_alloc when memory is
    // exhausted, and then leaves the store as it was. Inline but for a new chunk, since every
    // entry of the head comes this way.
    std::size_t add(const KeywordEntry& entry) {
      if (size_ == chunks_.size() * chunkSize) addChunk();
      std::construct_at(&chunks_[size_ >> chunkBits][size_ & (chunkSize - 1)], entry);
      return size_++;
    }
    // Makes room for the chunks of `count` more entries, so that adding them grows no table.
    void reserve(std::size_t count) { chunks_.reserve((size_ + count + chunkSize - 1) / chunkSize); }
    // Forgets the entries from `size` on.
    void shrink(std::size_t size) { size_ = size; }

   private:
    void addChunk();

    static constexpr std::size_t chunkBits = 6;
    static constexpr std::size_t chunkSize = std::size_t{1} << chunkBits;
    std::pmr::vector<KeywordEntry*> chunks_;
    std::size_t size_ = 0;
  };

  friend class Iterator;

  KeywordEntry unpack(std::size_t at) const;
  EntryId idOf(std::size_t at) const;
  std::string_view nameAt(std::size_t at) const;  // of the appended entry at `at`: unpack's name alone
  std::string_view nameOf(EntryId id) const;
  const KeywordEntry& stored(EntryId id) const { return stored_[id & ~storedBit]; }
  EntryId store(const KeywordEntry& entry) const;
  std::optional<std::uint64_t> packedWord(std::string_view name, std::string_view value) const;
  void appendStored(std::string_view name, std::string_view value);
  // nameOf as the function object that the index asks for names.
  auto nameOfId() const {
    return [this](EntryId id) { return nameOf(id); };
  }
  // The first entry of `name` among the appended entries that the index lacks, or null.
  const KeywordEntry* findUnindexed(std::string_view name) const;
  void indexUnindexed() const;

  // No copied text and no entry object is freed before the list goes, so they share one arena:
  // fewer allocations, and entries close together in memory. Its first block, taken at the
  // first of them, holds a small revision file's: a chunk of entries, their table and the
  // raised counters.
  static constexpr std::size_t firstArenaBlock = 4096;
  std::pmr::monotonic_buffer_resource arena_;
  // The first text taken over by adopt, and the others after it: the list never moves, and nor
  // does an element of a forward_list, so views into them stay valid. A list that adopts one text
  // allocates nothing for it.
  std::pmr::string packed_;
  std::pmr::forward_list<std::pmr::string> adopted_;
  // packed_ once the list took it, else empty: packed entries are positions in it.
  std::string_view packedText_;
  // The appended entries in their order, each a word: a packed entry as where its name begins,
  // its name's size, the bytes between name and value and the value's size, in fields of fixed
  // widths; any other as its number in stored_, times 2, plus 1. A word is decoded with a few
  // shifts, which walking a million entries to write them back needs. A lookup turns a packed
  // entry that it found into an object in its place.
  mutable std::pmr::vector<std::uint64_t> appended_;
  // Entry objects, which never move: those added at the head, appended ones that are not packed,
  // and packed ones that a lookup found (so that the entry it gave lasts).
  mutable EntryStore stored_;
  std::pmr::vector<EntryId> head_;  // the head's entries in stored_, the first added first
  // Appends only put their entries at the end; lookups scan them, and index them only once
  // their scans add up, which a revision file of many lines needs. Appends never take a name
  // from an earlier entry, so indexing them late finds the same entries as indexing each at once
  // would.
  mutable NameIndex index_;
  mutable std::size_t indexedUpTo_ = 0;  // the appended entries that the index holds, from the first
  mutable std::size_t scanned_ = 0;      // the entries that lookups have scanned
};

// Keywords that the list alone does not settle, such as those that come from programs: asked at a
// name's lookup with what the list found for it, it gives the entry that the name stands for.
class KeywordResolver {
 public:
  // The entry of `name` when the resolver makes it whatever the list holds, else null: asked
  // before the list, so that such a name costs no lookup there.
  virtual const KeywordEntry* aheadOfList(std::string_view /*name*/) { return nullptr; }
  virtual const KeywordEntry* resolve(std::string_view name, const KeywordEntry* listed) = 0;

  // The text from which the names that come next are read, as lookups in `list`, until the next
  // call; empty when none is known. A hint, so that a resolver can prepare for several names at
  // once; it must not keep the view past the next call.
  virtual void expect(std::string_view /*text*/, const KeywordList& /*list*/) {}

 protected:
  ~KeywordResolver() = default;
};

// The entry that `name` stands for: the resolver's ahead of the list, else the list's as the
// resolver settles it. Throws what the two throw.
inline const KeywordEntry* lookUpKeyword(const KeywordList& list, KeywordResolver& resolver, std::string_view name) {
  if (const KeywordEntry* made = resolver.aheadOfList(name)) return made;
  return resolver.resolve(name, list.findKeyword(name));
}

// Walks the list from its head. The entry it shows is made as it is reached and lives in the
// iterator: a reference to it lasts until the iterator moves or goes.
class KeywordList::Iterator {
 public:
  using value_type = KeywordEntry;
  using reference = const KeywordEntry&;
  using pointer = const KeywordEntry*;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::input_iterator_tag;

  Iterator() = default;
  const KeywordEntry& operator*() const { return current_; }
  const KeywordEntry* operator->() const { return &current_; }
  Iterator& operator++();
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const Iterator& other) const { return headLeft_ == other.headLeft_ && at_ == other.at_; }

 private:
  friend class KeywordList;
  Iterator(const KeywordList* list, std::size_t headLeft, std::size_t at);
  void read();  // makes current_ the entry where the iterator stands, if any

  const KeywordList* list_ = nullptr;
  std::size_t headLeft_ = 0;  // head entries still to walk, the last added first
  std::size_t at_ = 0;        // then the position in appended_
  KeywordEntry current_;
};

}  // namespace quillet
