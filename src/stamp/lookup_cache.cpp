#include "stamp/lookup_cache.h"

namespace quillet {

template <typename Key>
const LookupCache::Found& LookupCache::findAway(Slots<Key>& slots, std::size_t home, const Key& key,
                                                std::string_view name) {
  // Names are never taken out, so a name that is kept lies before the first free slot from its
  // own, and no farther than the farthest: most that a run looks up first find their own free.
  std::size_t at = home;
  for (std::size_t distance = 0; distance <= slots.farthest && !isFree(slots.keys[at]); ++distance) {
    if (same(slots.keys[at], key)) return slots.found[at];
    at = (at + 1) % slotCount;
  }
  return keep(slots, home, key, name);
}

template <typename Key>
const LookupCache::Found& LookupCache::keep(Slots<Key>& slots, std::size_t home, const Key& key,
                                            std::string_view name) {
  std::size_t at = home;
  if (slots.used < keptNames) {
    std::size_t distance = 0;
    for (; !isFree(slots.keys[at]); ++distance) at = (at + 1) % slotCount;
    slots.farthest = std::max(slots.farthest, distance);
    ++slots.used;
  }
  fill(slots.found[at], name);
  slots.keys[at] = key;
  return slots.found[at];
}

template const LookupCache::Found& LookupCache::findAway(Slots<text::Word>&, std::size_t, const text::Word&,
                                                         std::string_view);
template const LookupCache::Found& LookupCache::findAway(Slots<NameKey>&, std::size_t, const NameKey&,
                                                         std::string_view);

const KeywordEntry* LookupCache::lookUp(std::string_view name) {
  return resolver_ == nullptr ? list_.findKeyword(name) : lookUpKeyword(list_, *resolver_, name);
}

void LookupCache::fill(Found& found, std::string_view name) {
  found.entry_ = lookUp(name);
  const std::string_view value = found.value();
  found.size_ = value.size();
  found.padded_ = {};
  if (found.fits()) std::copy(value.begin(), value.end(), found.padded_.begin());
}

}  // namespace quillet
