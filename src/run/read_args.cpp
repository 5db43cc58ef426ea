#include "run/read_args.h"

#include <algorithm>

namespace quillet {
namespace {

bool isOption(std::string_view word) { return word.starts_with('-'); }

// Whether `word` is the template's `name`: an option as it is spelled, any other without regard
// to case.
bool names(std::string_view name, std::string_view word) {
  if (isOption(name)) return name == word;
  return std::ranges::equal(name, word,
                            [](char x, char y) { return detail::lowerLetter(x) == detail::lowerLetter(y); });
}

// The index of the item that `word` names, or items.size() when it names none: the names that
// share the word's hash lie from its slot on, up to a free slot.
std::size_t findItem(const ArgTable& table, std::string_view word) {
  if (word.empty()) return table.items.size();
  const std::size_t mask = table.slots.size() - 1;
  for (std::size_t slot = detail::nameHash(word) & mask; table.slots[slot] != 0; slot = (slot + 1) & mask) {
    const ArgName& name = table.names[table.slots[slot] - 1];
    if (names(name.name, word)) return name.item;
  }
  return table.items.size();
}

// The index of the option of a dash and one letter that takes a value and begins the option
// `word`, its value joined to it (-DNAME=VALUE), or items.size() when there is none.
std::size_t findJoinedOption(const ArgTable& table, std::string_view word) {
  constexpr std::size_t optionLength = 2;
  if (word.size() <= optionLength || word[1] == '-') return table.items.size();
  const std::size_t index = findItem(table, word.substr(0, optionLength));
  if (index < table.items.size() && table.items[index].kind == ArgItem::Kind::toggle) return table.items.size();
  return index;
}

// One reading of the words of a command line against a template's items.
class ArgsReader {
 public:
  ArgsReader(const ArgTable& table, std::span<const std::string_view> words)
      : table_(table), items_(table.items), words_(words), slots_(table.items.size()) {}

  ArgsRead read() {
    for (std::size_t at = 0; at < words_.size();) {
      const Step step = readAt(at);
      if (step.fault != ArgsFault::none) return failed(step);
      at += step.wordsTaken;
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].kind == ArgItem::Kind::requiredText && !slots_[i].given) {
        return failed({.fault = ArgsFault::missingItem, .item = i});
      }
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
  // with its value joined to it, then a word that fills the first open text item by its place. A
  // word that can be nothing but a joined option, as each of many -DNAME=VALUE defines, is told
  // first, by its first two letters.
  Step readAt(std::size_t at) {
    const std::string_view word = words_[at];
    if (const std::size_t joined = surelyJoined(word); joined < items_.size()) {
      return give(joined, word.substr(2), word, 1);
    }
    if (const auto equals = word.find('='); equals != std::string_view::npos && equals > 0) {
      const std::size_t index = findItem(table_, word.substr(0, equals));
      if (index < items_.size()) {
        if (items_[index].kind == ArgItem::Kind::toggle) return {.fault = ArgsFault::switchValue, .word = word};
        return give(index, word.substr(equals + 1), word, 1);
      }
    }
    const std::size_t index = findItem(table_, word);
    if (index < items_.size()) return readNamed(index, at);
    if (!isOption(word)) return place(word);
    const std::size_t joined = findJoinedOption(table_, word);
    if (joined < items_.size()) return give(joined, word.substr(2), word, 1);
    return {.fault = ArgsFault::unknownOption, .word = word};
  }

  // The item of an option that `word` can only be with its value joined to it, found by the
  // word's first two letters, without looking for an "=" or a name; items.size() for another word.
  std::size_t surelyJoined(std::string_view word) const {
    if (word.size() <= 2 || word[0] != '-' || word[2] == '=') return items_.size();
    const std::uint8_t joined = table_.joined[static_cast<unsigned char>(word[1])];
    return joined == 0 ? items_.size() : joined - 1;
  }

  Step readNamed(std::size_t index, std::size_t at) {
    const std::string_view name = words_[at];
    if (items_[index].kind == ArgItem::Kind::toggle) {
      slots_[index].given = true;
      return {};
    }
    if (at + 1 == words_.size()) return {.fault = ArgsFault::noValue, .word = name};
    return give(index, words_[at + 1], name, 2);
  }

  // A word by its place fills a text item, never a switch or a repeated item.
  bool isOpen(std::size_t index) const {
    const ArgItem::Kind kind = items_[index].kind;
    return (kind == ArgItem::Kind::text || kind == ArgItem::Kind::requiredText) && !slots_[index].given;
  }

  Step place(std::string_view word) {
    std::size_t open = 0;
    while (open < items_.size() && !isOpen(open)) ++open;
    if (open == items_.size()) return {.fault = ArgsFault::extraWord, .word = word};
    slots_[open].placed = true;
    return give(open, word, word, 1);
  }

  // Gives the item its value, which `words` words beginning with `word` gave: a fault when the
  // item takes one value and has it already.
  Step give(std::size_t index, std::string_view text, std::string_view word, std::size_t words) {
    ArgSlot& slot = slots_[index];
    if (items_[index].kind == ArgItem::Kind::repeated) {
      slot.given = true;
      slot.values.push_back(text);
      return {.wordsTaken = words};
    }
    if (slot.given) return {.fault = ArgsFault::givenTwice, .word = word, .item = index};
    slot.given = true;
    slot.text = text;
    return {.wordsTaken = words};
  }

  ArgTable table_;
  std::span<const ArgItem> items_;
  std::span<const std::string_view> words_;
  std::vector<ArgSlot> slots_;
};

}  // namespace

ArgsRead ReadArgs(const ArgTable& table, std::span<const std::string_view> words) {
  return ArgsReader(table, words).read();
}

}  // namespace quillet
