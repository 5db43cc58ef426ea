#include "revision/keyword_list.h"

#include <algorithm>
#include <functional>

namespace quillet {

KeywordList::KeywordList(std::pmr::memory_resource& memory)
    : texts_(&memory), entries_(&memory), index_(memory) {}

std::string_view KeywordList::keep(std::string_view text) {
  if (text.empty()) return {};
  auto* copy = static_cast<char*>(texts_.allocate(text.size(), 1));
  std::ranges::copy(text, copy);
  return {copy, text.size()};
}

void KeywordList::append(std::string_view name, std::string_view value) {
  const KeywordEntry& entry =
      entries_.emplace_back(KeywordEntry{.name = keep(name), .value = keep(value), .derived = false});
  try {
    index_.insert(entry, false);
  } catch (...) {
    entries_.pop_back();
    throw;
  }
}

void KeywordList::addKeyword(std::string_view name, std::string_view value, bool derived) {
  const KeywordEntry& entry =
      entries_.emplace_front(KeywordEntry{.name = keep(name), .value = keep(value), .derived = derived});
  try {
    index_.insert(entry, true);
  } catch (...) {
    entries_.pop_front();
    throw;
  }
}

const KeywordEntry* KeywordList::findKeyword(std::string_view name) const { return index_.find(name); }

const KeywordEntry* KeywordList::NameIndex::find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  return slots_[slotOf(name, std::hash<std::string_view>{}(name))].entry;
}

void KeywordList::NameIndex::insert(const KeywordEntry& entry, bool replace) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::size_t hash = std::hash<std::string_view>{}(entry.name);
  Slot& slot = slots_[slotOf(entry.name, hash)];
  if (slot.entry == nullptr) {
    slot = Slot{hash, &entry};
    ++used_;
  } else if (replace) {
    slot.entry = &entry;
  }
}

std::size_t KeywordList::NameIndex::slotOf(std::string_view name, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.entry == nullptr || (slot.hash == hash && slot.entry->name == name)) return at;
  }
}

void KeywordList::NameIndex::grow() {
  constexpr std::size_t initialSlots = 32;
  // Made with the same memory, so that the swap below only exchanges the two tables.
  std::pmr::vector<Slot> bigger(std::max(initialSlots, 2 * slots_.size()), Slot{}, slots_.get_allocator());
  std::swap(slots_, bigger);
  for (const Slot& slot : bigger) {
    if (slot.entry != nullptr) slots_[slotOf(slot.entry->name, slot.hash)] = slot;
  }
}

}  // namespace quillet
