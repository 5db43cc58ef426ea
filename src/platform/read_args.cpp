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

}  // namespace

ArgsRead ReadArgs(std::span<const ArgItem> items, std::span<const std::string_view> words) {
  ArgsRead read{.slots = std::vector<ArgSlot>(items.size()), .fault = ArgsFault::none, .word = {}};
  std::vector<ArgSlot>& slots = read.slots;
  const auto fault = [&](ArgsFault why, std::string_view word = {}) {
    return ArgsRead{.slots = {}, .fault = why, .word = word};
  };

  const auto give = [&](std::size_t index, std::string_view text) {
    ArgSlot& slot = slots[index];
    if (items[index].repeatable) {
      slot.given = true;
      slot.values.push_back(text);
      return true;
    }
    if (slot.given) return false;
    slot.given = true;
    slot.text = text;
    return true;
  };

  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string_view word = words[w];
    const auto equals = word.find('=');
    if (equals != std::string_view::npos && equals > 0) {
      const std::size_t index = findItem(items, word.substr(0, equals));
      if (index < items.size()) {
        if (items[index].isSwitch || !give(index, word.substr(equals + 1))) return fault(ArgsFault::misfit);
        continue;
      }
    }
    const std::size_t index = findItem(items, word);
    if (index < items.size()) {
      if (items[index].isSwitch) {
        slots[index].given = true;
        continue;
      }
      if (w + 1 == words.size() || !give(index, words[w + 1])) return fault(ArgsFault::misfit);
      ++w;
      continue;
    }
    if (isOption(word)) return fault(ArgsFault::unknownOption, word);
    std::size_t open = 0;
    while (open < items.size() && (items[open].isSwitch || items[open].repeatable || slots[open].given)) ++open;
    if (open == items.size()) return fault(ArgsFault::extraWord, word);
    give(open, word);
    slots[open].placed = true;
  }

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].required && !slots[i].given) return fault(ArgsFault::misfit);
  }
  return read;
}

}  // namespace quillet::platform
