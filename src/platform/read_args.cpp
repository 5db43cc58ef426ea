#include "platform/read_args.h"

#include <algorithm>

namespace quillet::platform {
namespace {

struct Item {
  std::vector<std::string_view> names;
  bool required = false;
  bool isSwitch = false;
};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::vector<Item> parseTemplate(std::string_view argTemplate) {
  std::vector<Item> items;
  for (std::string_view itemText : split(argTemplate, ',')) {
    std::vector<std::string_view> parts = split(itemText, '/');
    Item item{.names = split(parts.front(), '=')};
    for (std::string_view modifier : std::span(parts).subspan(1)) {
      if (modifier == "A" || modifier == "a") item.required = true;
      if (modifier == "S" || modifier == "s") item.isSwitch = true;
    }
    items.push_back(std::move(item));
  }
  return items;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// The index of the item that `name` names, or items.size() when it names none.
std::size_t findItem(const std::vector<Item>& items, std::string_view name) {
  const auto named = std::ranges::find_if(items, [&](const Item& item) {
    return std::ranges::any_of(item.names, [&](std::string_view n) { return equalsIgnoringCase(n, name); });
  });
  return static_cast<std::size_t>(named - items.begin());
}

}  // namespace

std::optional<std::vector<ArgSlot>> ReadArgs(std::string_view argTemplate,
                                             std::span<const std::string_view> words) {
  const std::vector<Item> items = parseTemplate(argTemplate);
  std::vector<ArgSlot> slots(items.size());

  const auto give = [&](std::size_t index, std::string_view text) {
    if (slots[index].given) return false;
    slots[index] = ArgSlot{.given = true, .text = text};
    return true;
  };

  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string_view word = words[w];
    const auto equals = word.find('=');
    if (equals != std::string_view::npos && equals > 0) {
      const std::size_t index = findItem(items, word.substr(0, equals));
      if (index < items.size()) {
        if (items[index].isSwitch || !give(index, word.substr(equals + 1))) return std::nullopt;
        continue;
      }
    }
    const std::size_t index = findItem(items, word);
    if (index < items.size()) {
      if (items[index].isSwitch) {
        slots[index].given = true;
        continue;
      }
      if (w + 1 == words.size() || !give(index, words[w + 1])) return std::nullopt;
      ++w;
      continue;
    }
    std::size_t open = 0;
    while (open < items.size() && (items[open].isSwitch || slots[open].given)) ++open;
    if (open == items.size()) return std::nullopt;
    give(open, word);
  }

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].required && !slots[i].given) return std::nullopt;
  }
  return slots;
}

}  // namespace quillet::platform
