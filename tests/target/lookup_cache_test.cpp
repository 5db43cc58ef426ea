#include "target/lookup_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_system.h"

namespace quillet {
namespace {

// Whatever order names come in, and however they push each other out of the cache's slots, each
// finds what the list finds: names that differ only in the bytes that choose no slot, names of
// every size up to the longest kept and beyond, the empty name, and unknown names.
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
  // Every other name is known; the first entry of a name is the one found.
  for (std::size_t i = 0; i < names.size(); i += 2) {
    list.append(names[i], "value " + std::to_string(i));
    list.append(names[i], "later");
  }

  LookupCache cache(list);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    const std::string& name = names[pick(random)];
    ASSERT_EQ(cache.find(name), list.findKeyword(name)) << "name \"" << name << "\", round " << round;
  }
}

}  // namespace
}  // namespace quillet
