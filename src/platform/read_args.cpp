#include "platform/read_args.h"

#include <algorithm>

namespace quillet::platform {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isOption(std::string_view word) { return word.starts_with('-'); }

// Whether `word` is the template's `name`: an option as it is spelled, any other without regard
// to case.
bool names(std::string_view name, std::string_view word) {
  if (isOption(name)) return name == word;
  return std::ranges::equal(name, word, [](char x, char y) { return lower(x) == lower(y); });
}

// The index of the item that `name` names, or items.size() when it names none.
std::size_t findItem(std::span<const ArgItem> items, std::string_view name) {
  const auto named = std::ranges::find_if(items, [&](const ArgItem& item) {
    return std::ranges::any_of(item.names, [&](std::string_view n) { return !n.empty() && names(n, name); });
  });
  return static_cast<std::size_t>(named - items.begin());
}

// The index of the option of a dash and one letter that takes a value and begins the option
// `word`, its value joined to it (-DNAME=VALUE), or items.size() when there is none.
std::size_t findJoinedOption(std::span<const ArgItem> items, std::string_view word) {
  const auto joined = std::ranges::find_if(items, [&](const ArgItem& item) {
    return !item.isSwitch && std::ranges::any_of(item.names, [&](std::string_view n) {
      return n.size() == 2 && n[1] != '-' && word.size() > n.size() && word.starts_with(n);
    });
  });
  return static_cast<std::size_t>(joined - items.begin());
}

// One reading of the words of a command line against a template's items.
class ArgsReader {
 public:
  ArgsReader(std::span<const ArgItem> items, std::span<const std::string_view> words)
      : items_(items), words_(words), slots_(items.size()) {}

  ArgsRead read() {
    for (std::size_t at = 0; at < words_.size();) {
      const Step step = readAt(at);
      if (step.fault != ArgsFault::none) return failed(step);
      at += step.wordsTaken;
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].required && !slots_[i].given) return failed({.fault = ArgsFault::missingItem, .item = i});
    }
    return ArgsRead{.slots = std::move(slots_), .fault = ArgsFault::none, .word = {}, .item = 0};
  }

 private:
  // What reading the words at one place did: how many it took, or the fault that they make.
  struct Step {
    std::size_t wordsTaken = 1;
    ArgsFault fault = ArgsFault::none;
    std::string_view word = {};  // the word that made the fault
    std::size_t item = 0;        // the item of a givenTwice or a missingItem fault
  };

  ArgsRead failed(const Step& step) {
    return ArgsRead{.slots = std::move(slots_), .fault = step.fault, .word = step.word, .item = step.item};
  }

  // NAME=VALUE, then a NAME alone (a switch, or a text item whose value follows), then an option
  // with its value joined to it, then a word that fills the first open text item by its place.
  Step readAt(std::size_t at) {
    const std::string_view word = words_[at];
    if (const auto equals = word.find('='); equals != std::string_view::npos && equals > 0) {
      const std::size_t index = findItem(items_, word.substr(0, equals));
      if (index < items_.size()) {
        if (items_[index].isSwitch) return {.fault = ArgsFault::switchValue, .word = word};
        return give(index, word.substr(equals + 1), word, 1);
      }
    }
    const std::size_t index = findItem(items_, word);
    if (index < items_.size()) return readNamed(index, at);
    if (!isOption(word)) return place(word);
    const std::size_t joined = findJoinedOption(items_, word);
    if (joined < items_.size()) return give(joined, word.substr(2), word, 1);
    return {.fault = ArgsFault::unknownOption, .word = word};
  }

  Step readNamed(std::size_t index, std::size_t at) {
    const std::string_view name = words_[at];
    if (items_[index].isSwitch) {
      slots_[index].given = true;
      return {};
    }
    if (at + 1 == words_.size()) return {.fault = ArgsFault::noValue, .word = name};
    return give(index, words_[at + 1], name, 2);
  }

  Step place(std::string_view word) {
    std::size_t open = 0;
    while (open < items_.size() && (items_[open].isSwitch || items_[open].repeatable || slots_[open].given)) ++open;
    if (open == items_.size()) return {.fault = ArgsFault::extraWord, .word = word};
    slots_[open].placed = true;
    return give(open, word, word, 1);
  }

  // Gives the item its value, which `words` words beginning with `word` gave: a fault when the
  // item takes one value and has it already.
  Step give(std::size_t index, std::string_view text, std::string_view word, std::size_t words) {
    ArgSlot& slot = slots_[index];
    if (items_[index].repeatable) {
      slot.given = true;
      slot.values.push_back(text);
      return {.wordsTaken = words};
    }
    if (slot.given) return {.fault = ArgsFault::givenTwice, .word = word, .item = index};
    slot.given = true;
    slot.text = text;
    return {.wordsTaken = words};
  }

  std::span<const ArgItem> items_;
  std::span<const std::string_view> words_;
  std::vector<ArgSlot> slots_;
};

}  // namespace

ArgsRead ReadArgs(std::span<const ArgItem> items, std::span<const std::string_view> words) {
  return ArgsReader(items, words).read();
}

}  // namespace quillet::platform
