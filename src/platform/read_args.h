#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace quillet::platform {

// What the command line gave for one item of a template.
struct ArgSlot {
  bool given = false;     // the item was on the command line
  bool placed = false;    // its value was a word that named no item, taken by its place
  std::string_view text;  // a text item's value; empty for a switch and a repeatable item
  std::vector<std::string_view> values;  // a repeatable item's values, in the order given
};

// Why words do not fit a template.
enum class ArgsFault {
  none,
  unknownOption,  // a word that begins with "-" names no item
  extraWord,      // a word that names no item finds no text item left to fill
  misfit,         // any other: a name without its value, a value given to a switch, a text item
                  // given twice, a required item missing
};

struct ArgsRead {
  std::vector<ArgSlot> slots;  // one per item, in template order, when the fault is none
  ArgsFault fault = ArgsFault::none;
  std::string_view word;  // the word of an unknownOption or an extraWord fault
};

// Reads the words of a command line, already split by the shell, by a template of
// comma-separated items such as "RV=REVFILE/A,TARGET,IB=INCBUILD/S". An item's names are
// separated by "=" and are equal; "/S" makes it a switch, given by its name alone; "/A" makes it
// required; "/M" makes it repeatable, each value kept. A text item is given as NAME=VALUE in one
// word or as NAME and VALUE in two words. Names are matched without regard to case, except an
// option's, which begins with "-" and is matched as spelled. Any other word fills the first text
// item not yet given, in template order; a word that begins with "-" never does, so that a
// mistyped option cannot become a path.
//
// Returns the slots, or the fault of the words that do not fit the template. The slot texts and
// the fault's word view the words.
ArgsRead ReadArgs(std::string_view argTemplate, std::span<const std::string_view> words);

}  // namespace quillet::platform
