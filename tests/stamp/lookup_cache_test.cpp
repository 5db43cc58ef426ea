#include "stamp/lookup_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/test_system.h"

namespace quillet {
namespace {

// The key of a kept name, byte by byte: its bytes, its "}", and zeros.
LookupCache::NameKey keyByBytes(std::string_view name) {
  LookupCache::NameKey key{};
  for (std::size_t i = 0; i < LookupCache::keySpan; ++i) {
    const std::uint64_t byte = i < name.size() ? static_cast<unsigned char>(name[i]) : i == name.size() ? '}' : 0;
    key.words[i / 8] |= byte << (8 * (i % 8));
  }
  return key;
}

// Whatever order names come in, and however they push each other out of the cache's slots, each
// finds what the list finds: names that differ in one byte, wherever it stands, names of every
// size up to the longest kept and beyond, the empty name, names of zeros, and unknown names; the
// kept ones also as read from text where anything follows them, by keys that hold their bytes
// and their "}", with their values ready to be copied whole when they fit.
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
  list.append("LONG", std::string(LookupCache::Found::paddedSize + 1, 'v'));
  list.append("FITS", std::string(LookupCache::Found::paddedSize, 'v'));
  // Names of zeros: without its "}", the key of one of them would be 0, an empty slot's.
  const std::string zeros(sizeof(std::uint64_t), '\0');
  list.append(zeros, "zeros");
  names.insert(names.end(), {"LONG", "FITS", zeros, zeros.substr(1)});
  // First in a cache, where it meets only empty slots.
  ASSERT_EQ(LookupCache(list).find(zeros), list.findKeyword(zeros));

  LookupCache cache(list);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    const std::string& name = names[pick(random)];
    ASSERT_EQ(cache.find(name), list.findKeyword(name)) << "name \"" << name << "\", round " << round;
    if (name.size() <= LookupCache::longestKept) {
      const std::string text = name + "}" + std::string(LookupCache::keySpan, '\xff');
      const LookupCache::NameKey key = LookupCache::NameKey::at(text.data(), name.size());
      ASSERT_EQ(key.words, keyByBytes(name).words) << name;
      const KeywordEntry* entry = list.findKeyword(name);
      const std::string_view value = entry == nullptr ? std::string_view() : entry->value;
      const LookupCache::Found& found = cache.findKept({text.data(), name.size()});
      ASSERT_EQ(found.entry(), entry) << "kept name \"" << name << "\", round " << round;
      ASSERT_EQ(found.value(), value) << name;
      ASSERT_EQ(found.fits(), value.size() <= LookupCache::Found::paddedSize) << name;
      if (found.fits()) {
        ASSERT_EQ(std::string_view(found.padded(), LookupCache::Found::paddedSize),
                  std::string(value) + std::string(LookupCache::Found::paddedSize - value.size(), '\0'))
            << name;
      }
    }
  }
}

// Counts the lookups that reach the list, which the cache makes for the names that it lacks.
class CountingResolver final : public KeywordResolver {
 public:
  const KeywordEntry* resolve(std::string_view name, const KeywordEntry* listed) override {
    ++lookups[std::string(name)];
    return listed;
  }
  std::map<std::string, int> lookups;
};

// Up to keptNames names of each kind, short or long, stay kept however their hashes meet: names
// that share all but a byte or two, as numbered ones do, ordinary words, long names with a
// common prefix, and as many as are kept. Each name is looked up in the list once.
TEST(LookupCache, KeepsEveryNameOfASetUpToItsSize) {
  const auto numbered = [](const char* format, std::size_t count, std::size_t from) {
    std::vector<std::string> names;
    for (std::size_t i = from; i < from + count; ++i) {
      std::array<char, 32> name{};
      std::snprintf(name.data(), name.size(), format, i);
      names.emplace_back(name.data());
    }
    return names;
  };
  struct Row {
    const char* what;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"numbered", numbered("K%05zu", 20, 1)},
      {"words",
       {"id", "name", "title", "author", "vendor", "summary", "product", "company", "license", "website", "email",
        "homepage", "copyright", "language", "platform", "compiler", "codename", "branch"}},
      {"long, one prefix", numbered("APP_BUILD_NUMBER_%03zu", 20, 0)},
      {"as many short as are kept", numbered("S%05zu", LookupCache::keptNames, 0)},
      {"as many long as are kept", numbered("KEYWORD%03zu_", LookupCache::keptNames, 0)},
  };
  for (const Row& row : rows) {
    testing::ExhaustibleMemory memory;
    KeywordList list(memory);
    for (const std::string& name : row.names) list.append(name, "value of " + name);
    CountingResolver resolver;
    LookupCache cache(list, &resolver);
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < row.names.size(); ++i) {
        const std::string& name = row.names[i * 7 % row.names.size()];
        ASSERT_EQ(cache.find(name), list.findKeyword(name)) << row.what << ": " << name;
      }
    }
    for (const std::string& name : row.names) EXPECT_EQ(resolver.lookups[name], 1) << row.what << ": " << name;
  }
}

}  // namespace
}  // namespace quillet
