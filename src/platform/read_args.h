#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace quillet::platform {

// One item of a template of comma-separated items such as "RV=REVFILE/A,TARGET,IB=INCBUILD/S".
// An item's names are separated by "=" and are equal; "/S" makes it a switch, given by its name
// alone; "/A" makes it required; "/M" makes it repeatable, each value kept.
struct ArgItem {
  static constexpr std::size_t maxNames = 3;

  std::array<std::string_view, maxNames> names{};  // its names, in order; the unused ones empty
  bool required = false;
  bool isSwitch = false;
  bool repeatable = false;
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
  forEachPart(std::string_view(slash + 1, itemText.end()), '/', [&](std::string_view modifier) {
    if (modifier == "A" || modifier == "a") {
      item.required = true;
    } else if (modifier == "S" || modifier == "s") {
      item.isSwitch = true;
    } else if (modifier == "M" || modifier == "m") {
      item.repeatable = true;
    } else {
      throw "an item of the template has a modifier other than /A, /S and /M";
    }
  });
  return item;
}

}  // namespace detail

// The items of a template of `count` items, read when the program is compiled: a template that
// has another number of items, an empty name, too many names or an unknown modifier does not
// compile, the compiler naming the fault. The names view `argTemplate`, which must outlive them.
template <std::size_t count>
consteval std::array<ArgItem, count> parseArgTemplate(std::string_view argTemplate) {
  std::array<ArgItem, count> items{};
  std::size_t at = 0;
  detail::forEachPart(argTemplate, ',', [&](std::string_view itemText) {
    if (at == count) throw "the template has more items than its count";
    items[at++] = detail::parseItem(itemText);
  });
  if (at != count) throw "the template has fewer items than its count";
  return items;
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
ArgsRead ReadArgs(std::span<const ArgItem> items, std::span<const std::string_view> words);

}  // namespace quillet::platform
