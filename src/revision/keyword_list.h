#pragma once

#include <cstddef>
#include <deque>
#include <memory_resource>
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

  // Both adders copy the texts, throw std::bad_alloc when memory is exhausted, and then leave
  // the entries and lookups as they were.

  // Puts an entry of the revision file at the end: an earlier entry of its name stays first.
  void append(std::string_view name, std::string_view value);

  // Puts an entry at the head, ahead of every other entry of its name.
  void addKeyword(std::string_view name, std::string_view value, bool derived);

  // The first entry whose name is exactly `name`, or null. Takes the same time however long the
  // list is.
  const KeywordEntry* findKeyword(std::string_view name) const;

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }

 private:
  // The entry that each name finds: open addressing over a power-of-two number of slots, at
  // most half of them used, so that a lookup touches one or two slots.
  class NameIndex {
   public:
    explicit NameIndex(std::pmr::memory_resource& memory) : slots_(&memory) {}
    const KeywordEntry* find(std::string_view name) const;
    // Makes `entry` the one that its name finds when the name has none yet, or when `replace`.
    void insert(const KeywordEntry& entry, bool replace);

   private:
    struct Slot {
      std::size_t hash = 0;
      const KeywordEntry* entry = nullptr;
    };
    // The slot that holds `name`, or the empty slot where it belongs.
    std::size_t slotOf(std::string_view name, std::size_t hash) const;
    void grow();

    std::pmr::vector<Slot> slots_;
    std::size_t used_ = 0;
  };

  std::string_view keep(std::string_view text);

  // No text is freed before the list goes, so they share one arena: fewer allocations, and
  // entries close together in memory.
  std::pmr::monotonic_buffer_resource texts_;
  // A deque never moves its elements, so the index may point at them.
  std::pmr::deque<KeywordEntry> entries_;
  NameIndex index_;
};

}  // namespace quillet
