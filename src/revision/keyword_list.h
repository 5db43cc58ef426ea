#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct KeywordEntry {
  std::string_view name;   // held by the list
  std::string_view value;  // held by the list
  bool derived = false;    // made by the program, never written to the revision file
};

// The run's keywords in their order: lookups take the first entry of a name, and the revision
// file is written back in this order. Entries are never removed or changed once added.
class KeywordList {
 public:
  explicit KeywordList(std::pmr::memory_resource& memory);
  KeywordList(const KeywordList&) = delete;
  KeywordList& operator=(const KeywordList&) = delete;

  // Keeps `text` for as long as the list lives, without copying its bytes when it was made
  // with the list's memory, and returns where it now lies. Names and values inside it can then
  // be appended with appendHeld, which does not copy them. Throws std::bad_alloc when memory is
  // exhausted.
  std::string_view adopt(std::pmr::string text);

  // Copies `text` into the list's own storage, for as long as the list lives, and returns the
  // copy. Throws std::bad_alloc when memory is exhausted.
  std::string_view hold(std::string_view text);

  // The adders throw std::bad_alloc when memory is exhausted, and then leave the entries and
  // lookups as they were.

  // Puts an entry of the revision file at the end: an earlier entry of its name stays first.
  // Copies the texts.
  void append(std::string_view name, std::string_view value);

  // As append, for a name and a value that lie in a text that the list holds (see adopt and
  // hold): they are not copied.
  void appendHeld(std::string_view name, std::string_view value);

  // Puts an entry at the head, ahead of every other entry of its name. Copies the texts.
  void addKeyword(std::string_view name, std::string_view value, bool derived);

  // The first entry whose name is exactly `name`, or null. Takes the same time however long the
  // list is. The first lookup after appends puts the appended entries into the name index, and
  // throws std::bad_alloc when memory for that is exhausted; it can then be tried again.
  const KeywordEntry* findKeyword(std::string_view name) const;

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }

 private:
  // The entry that each name finds: open addressing over a power-of-two number of slots, at
  // most half of them used, so that a lookup touches one or two slots. A slot is the entry's
  // address and a byte of the name's hash beside it, which keeps the index small beside a long
  // revision file and spares most probes the visit to an entry of another name.
  class NameIndex {
   public:
    explicit NameIndex(std::pmr::memory_resource& memory) : entries_(&memory), tags_(&memory) {}
    const KeywordEntry* find(std::string_view name) const;
    // Makes `entry` the one that its name finds when the name has none yet, or when `replace`.
    void insert(const KeywordEntry& entry, bool replace);
    // Inserts the entries of [first, last), in their order, none replacing a name that the
    // index finds already. Faster than one insert after the other for many entries: the slots
    // of the entries ahead are fetched from memory while the one at hand is inserted.
    template <typename Iterator>
    void insertAll(Iterator first, Iterator last);

   private:
    // Grows the table, if need be, to take `count` more names without growing again.
    void reserve(std::size_t count);

    // The slot that holds `name`, or the empty slot where it belongs.
    std::size_t slotOf(std::string_view name, std::size_t hash) const;
    void rehash(std::size_t slotCount);

    std::pmr::vector<const KeywordEntry*> entries_;  // null in an empty slot
    std::pmr::vector<std::uint8_t> tags_;            // 0 in an empty slot, else from the hash
    std::size_t used_ = 0;
  };

  void appendEntry(std::string_view name, std::string_view value);
  void indexAppended() const;

  // No text is freed before the list goes, so they share one arena: fewer allocations, and
  // entries close together in memory.
  std::pmr::monotonic_buffer_resource texts_;
  // Whole texts taken over by adopt; a deque never moves its elements, so views stay valid.
  std::pmr::deque<std::pmr::string> adopted_;
  // A deque never moves its elements, so the index may point at them.
  std::pmr::deque<KeywordEntry> entries_;
  // Appends only put their entries at the end; the next lookup indexes them all at once, which
  // a revision file of many lines needs (one insert after another waits on memory for each).
  // Appends never take a name from an earlier entry, so indexing them late finds the same
  // entries as indexing each at once would.
  mutable NameIndex index_;
  mutable std::size_t unindexed_ = 0;  // entries at the end that the index does not hold yet
};

}  // namespace quillet
