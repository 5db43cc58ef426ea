#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillet::platform {

// What the command line gave for one item of a template.
struct ArgSlot {
  bool given = false;     // the item was on the command line
  std::string_view text;  // a text item's value; empty for a switch
};

// Reads the words of a command line, already split by the shell, by a template of
// comma-separated items such as "RV=REVFILE/A,TARGET,IB=INCBUILD/S". An item's names are
// separated by "=" and are equal; "/S" makes it a switch, given by its name alone; "/A" makes it
// required. A text item is given as NAME=VALUE in one word or as NAME and VALUE in two words. Names
// are matched without regard to case. Any other word fills the first text item not yet given, in
// template order.
//
// Returns one slot per item, in template order, or nullopt when the words do not fit the template:
// an unplaceable word, a name without its value, a value given to a switch, a text item given twice,
// or a required item missing. The slot texts view the words.
std::optional<std::vector<ArgSlot>> ReadArgs(std::string_view argTemplate,
                                             std::span<const std::string_view> words);

}  // namespace quillet::platform
