#include "target/lookup_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_system.h"

namespace quillet {
namespace {

// A word for a name of at most 7 bytes that no other name has: its bytes, and its size plus 1
// in the top byte.
std::uint64_t shortKey(std::string_view name) {
  std::uint64_t key = std::uint64_t{name.size() + 1} << 56;
  for (std::size_t i = 0; i < name.size(); ++i) key |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
  return key;
}

// Whatever order names come in, and however they push each other out of the cache's slots, each
// finds what the list finds: names that differ only in the bytes that choose no slot, names of
// every size up to the longest kept and beyond, the empty name, and unknown names; the short
// ones also by their keys, with their values ready to be copied whole when they fit.
TEST(LookupCache, FindsWhatTheListFinds) {
  testing::ExhaustibleMemory memory;
  KeywordList list(memory);
  std::vector<std::string> names = {"", "A", "AB", "ABC", "DAY", "DAX", "FULLVER", "FULLVAR"};
  for (std::size_t size = 4; size <= 30; ++size) {
    names.push_back(std::string(size, 'N'));
    names.push_back(std::string(size - 1, 'N') + "M");
    names.push_back("M" + std::string(size - 1, 'N'));
    names.push_back(std::string(size / 2, 'N') + "M" + std::string(size - size / 2 - 1, 'N'));
    if (size > 8) names.push_back(std::string(8, 'N') + "M" + std::string(size - 9, 'N'));
  }
  for (int i = 0; i < 200; ++i) names.push_back("KEY" + std::to_string(i));
  names.push_back(std::string("DAY\0", 4));
  // Every other name is known; the first entry of a name is the one found.
  for (std::size_t i = 0; i < names.size(); i += 2) {
    list.append(names[i], "value " + std::to_string(i));
    list.append(names[i], "later");
  }
  list.append("LONG", std::string(LookupCache::ShortValue::paddedSize + 1, 'v'));
  list.append("FITS", std::string(LookupCache::ShortValue::paddedSize, 'v'));
  names.insert(names.end(), {"LONG", "FITS"});

  LookupCache cache(list);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    const std::string& name = names[pick(random)];
    ASSERT_EQ(cache.find(name), list.findKeyword(name)) << "name \"" << name << "\", round " << round;
    if (name.size() <= 7) {
      const KeywordEntry* entry = list.findKeyword(name);
      const std::string_view value = entry == nullptr ? std::string_view() : entry->value;
      const LookupCache::ShortValue& found = cache.findShort(name, shortKey(name));
      ASSERT_EQ(found.value(), value) << "short name \"" << name << "\", round " << round;
      ASSERT_EQ(found.fits(), value.size() <= LookupCache::ShortValue::paddedSize) << name;
      if (found.fits()) {
        ASSERT_EQ(std::string_view(found.padded(), LookupCache::ShortValue::paddedSize),
                  std::string(value) + std::string(LookupCache::ShortValue::paddedSize - value.size(), '\0'))
            << name;
      }
    }
  }
}

}  // namespace
}  // namespace quillet
