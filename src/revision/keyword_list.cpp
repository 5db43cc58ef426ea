#include "revision/keyword_list.h"

namespace quillet {

KeywordList::KeywordList(std::pmr::memory_resource& memory)
    : memory_(memory), entries_(&memory), firstByName_(&memory) {}

void KeywordList::append(std::string_view name, std::string_view value) {
  const KeywordEntry& entry = entries_.emplace_back(name, value, false, memory_);
  try {
    firstByName_.try_emplace(entry.name, &entry);
  } catch (...) {
    entries_.pop_back();
    throw;
  }
}

void KeywordList::addKeyword(std::string_view name, std::string_view value, bool derived) {
  const KeywordEntry& entry = entries_.emplace_front(name, value, derived, memory_);
  try {
    firstByName_.insert_or_assign(entry.name, &entry);
  } catch (...) {
    entries_.pop_front();
    throw;
  }
}

const KeywordEntry* KeywordList::findKeyword(std::string_view name) const {
  const auto found = firstByName_.find(name);
  return found == firstByName_.end() ? nullptr : found->second;
}

}  // namespace quillet
