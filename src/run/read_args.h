#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace quillet {

// One item of a template of comma-separated items such as "RV=REVFILE/A,TARGET,IB=INCBUILD/S".
// An item's names are separated by "=" and are equal; at most one modifier gives its kind.
struct ArgItem {
  static constexpr std::size_t maxNames = 3;

  // What an item takes: a text, given once (no modifier), or given once and required ("/A"); a
  // switch, given by its name alone ("/S"); or repeated texts, each value kept ("/M").
  enum class Kind { text, requiredText, toggle, repeated };

  std::array<std::string_view, maxNames> names{};  // its names, in order; the unused ones empty
  Kind kind = Kind::text;
};

// What the command line gave for one item of a template.
struct ArgSlot {
  bool given = false;                    // the item was on the command line
  bool placed = false;                   // its value was a word that named no item, taken by its place
  std::string_view text;                 // a text item's value; empty for a switch and a repeatable item
  std::vector<std::string_view> values;  // a repeatable item's values, in the order given
};

// Why words do not fit a template.
enum class ArgsFault {
  none,
  unknownOption,  // a word that begins with "-" names no item
  extraWord,      // a word that names no item finds no text item left to fill
  noValue,        // an item that takes a value is named by the last word
  switchValue,    // a switch is given a value, as NAME=VALUE
  givenTwice,     // a text item that has its value is given another
  missingItem,    // a required item is not given
};

struct ArgsRead {
  // One per item, in template order; with a fault, as the words before its word gave them.
  std::vector<ArgSlot> slots;
  ArgsFault fault = ArgsFault::none;
  std::string_view word;  // the word that made the fault; empty for missingItem
  std::size_t item = 0;   // the item of a givenTwice or a missingItem fault
};

namespace detail {

// Calls `each` with the parts of `text` between the separators, in order. It searches with
// std::ranges::find: GCC's sanitizers make the null test inside string_view::find no constant
// expression, and templates are parsed at compile time.
template <typename Each>
constexpr void forEachPart(std::string_view text, char separator, const Each& each) {
  for (;;) {
    const auto end = std::ranges::find(text, separator);
    each(std::string_view(text.begin(), end));
    if (end == text.end()) return;
    text = std::string_view(end + 1, text.end());
  }
}

constexpr ArgItem parseItem(std::string_view itemText) {
  const auto slash = std::ranges::find(itemText, '/');
  ArgItem item;
  std::size_t count = 0;
  forEachPart(std::string_view(itemText.begin(), slash), '=', [&](std::string_view name) {
    if (name.empty()) throw "an item of the template has an empty name";
    if (count == ArgItem::maxNames) throw "an item of the template has more names than ArgItem holds";
    item.names[count++] = name;
  });
  if (slash == itemText.end()) return item;
  const std::string_view modifier(slash + 1, itemText.end());
  if (modifier == "A" || modifier == "a") {
    item.kind = ArgItem::Kind::requiredText;
  } else if (modifier == "S" || modifier == "s") {
    item.kind = ArgItem::Kind::toggle;
  } else if (modifier == "M" || modifier == "m") {
    item.kind = ArgItem::Kind::repeated;
  } else {
    throw "an item of the template has a modifier other than one of /A, /S and /M";
  }
  return item;
}

}  // namespace detail

// A name of an item of a template, and the item's index.
struct ArgName {
  std::string_view name;
  std::size_t item = 0;
};

// A template as the reader takes it: its items, and an index of their names in which the item
// that a word names is found in a probe or two, however many items there are. A name lies in
// `slots` (a power of two of them) at its hash or, when that is taken, at the next free one
// after it; a slot holds its name's index in `names` plus one, or 0 when it is free.
//
// `joined` holds, by the letter after the dash, the index plus one of an option of a dash and one
// letter that takes a value and begins no other name, or 0: a longer word that begins with it,
// and not with it and "=", can then be nothing but that option with its value joined to it.
struct ArgTable {
  std::span<const ArgItem> items;
  std::span<const ArgName> names;
  std::span<const std::uint8_t> slots;
  std::span<const std::uint8_t> joined;
};

namespace detail {

constexpr char lowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The hash of a name or of a word that may be one, of its length and its first and last letters
// without regard to case: a long word, such as a path, costs no more than a short one. A word
// that matches a name only as spelled, an option, shares the hash of its other spellings.
constexpr std::size_t nameHash(std::string_view word) {
  constexpr std::size_t lengthFactor = 31;
  constexpr std::size_t firstFactor = 7;
  constexpr std::size_t fold = 5;
  const std::size_t hash = word.size() * lengthFactor +
                           static_cast<unsigned char>(lowerLetter(word.front())) * firstFactor +
                           static_cast<unsigned char>(lowerLetter(word.back()));
  return hash ^ (hash >> fold);
}

}  // namespace detail

// A template read when the program is compiled: its items, its names and their index.
template <std::size_t count>
struct ArgTemplate {
  static constexpr std::size_t maxNames = count * ArgItem::maxNames;
  static_assert(maxNames < std::numeric_limits<std::uint8_t>::max(), "a slot holds a name's index plus one in a byte");
  static constexpr std::size_t slotCount = std::bit_ceil(2 * maxNames);

  std::array<ArgItem, count> items{};
  std::array<ArgName, maxNames> names{};
  std::array<std::uint8_t, slotCount> slots{};
  std::array<std::uint8_t, std::size_t{1} << CHAR_BIT> joined{};

  constexpr ArgTable table() const { return {.items = items, .names = names, .slots = slots, .joined = joined}; }
};

// The items of a template of `count` items and the index of their names, read when the program is
// compiled: a template that has another number of items, an empty name, too many names, an
// unknown modifier or more than one does not compile, the compiler naming the fault. The names
// view `argTemplate`, which must outlive them. Of two equal names, the first item's is found.
template <std::size_t count>
consteval ArgTemplate<count> parseArgTemplate(std::string_view argTemplate) {
  ArgTemplate<count> parsed{};
  std::size_t at = 0;
  detail::forEachPart(argTemplate, ',', [&](std::string_view itemText) {
    if (at == count) throw "the template has more items than its count";
    parsed.items[at++] = detail::parseItem(itemText);
  });
  if (at != count) throw "the template has fewer items than its count";
  std::size_t named = 0;
  for (std::size_t item = 0; item < count; ++item) {
    for (const std::string_view name : parsed.items[item].names) {
      if (name.empty()) continue;
      std::size_t slot = detail::nameHash(name) % parsed.slotCount;
      while (parsed.slots[slot] != 0) slot = (slot + 1) % parsed.slotCount;
      parsed.names[named] = {.name = name, .item = item};
      parsed.slots[slot] = static_cast<std::uint8_t>(++named);
    }
  }
  for (std::size_t item = 0; item < count; ++item) {
    if (parsed.items[item].kind == ArgItem::Kind::toggle) continue;
    for (const std::string_view option : parsed.items[item].names) {
      if (option.size() != 2 || option[0] != '-' || option[1] == '-') continue;
      const bool beginsAnother = std::ranges::any_of(
          parsed.names, [&](const ArgName& other) { return other.name != option && other.name.starts_with(option); });
      if (!beginsAnother) parsed.joined[static_cast<unsigned char>(option[1])] = static_cast<std::uint8_t>(item + 1);
    }
  }
  return parsed;
}

// Reads the words of a command line, already split by the shell, by the items of a template. A
// text item is given as NAME=VALUE in one word or as NAME and VALUE in two words. Names are
// matched without regard to case, except an option's, which begins with "-" and is matched as
// spelled. An option of a dash and one letter that takes a value may have it joined to its name,
// as -DNAME=VALUE is -D NAME=VALUE. Any other word fills the first text item not yet given, in
// template order; a word that begins with "-" never does, so that a mistyped option cannot become a
// path.
//
// Returns the slots and, for words that do not fit the template, the fault, with the slots that
// the words before it filled. The slot texts and the fault's word view the words.
ArgsRead ReadArgs(const ArgTable& table, std::span<const std::string_view> words);

}  // namespace quillet
