#pragma once

#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillet {

struct KeywordEntry {
  KeywordEntry(std::string_view name, std::string_view value, bool derived,
               std::pmr::memory_resource& memory)
      : name(name, &memory), value(value, &memory), derived(derived) {}

  std::pmr::string name;
  std::pmr::string value;
  bool derived;  // made by the program, never written to the revision file
};

// The run's keywords in their order: lookups take the first entry of a name, and the revision
// file is written back in this order. Entries are never removed or changed once added.
class KeywordList {
 public:
  explicit KeywordList(std::pmr::memory_resource& memory);
  KeywordList(const KeywordList&) = delete;
  KeywordList& operator=(const KeywordList&) = delete;

  // Both adders throw std::bad_alloc when memory is exhausted, and leave the list as it was.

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
  std::pmr::memory_resource& memory_;
  // A deque never moves its elements, so the index may point at them.
  std::pmr::deque<KeywordEntry> entries_;
  std::pmr::unordered_map<std::string_view, const KeywordEntry*> firstByName_;
};

}  // namespace quillet
