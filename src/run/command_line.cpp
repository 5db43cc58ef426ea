#include "run/command_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "failure.h"
#include "revision/derived_keywords.h"
#include "revision/revision_reader.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

// The slots of the template, in the order of commandItems.
enum Slot {
  revFile,
  target,
  proto,
  incBuild,
  incRevision,
  incVersion,
  verbose,
  define,
  get,
  dryRun,
  strict,
  stamp,
  json,
  resetLower,
};
static_assert(commandItems[resetLower].names == "LOWERTOZERO");

// The define of a NAME=VALUE word. A define may not take the place of a counter, a path or a
// derived keyword: the run reads and makes those itself.
Define parseDefine(std::string_view word) {
  const auto equals = word.find('=');
  const std::string_view name = word.substr(0, equals);
  if (equals == std::string_view::npos || name.empty() || isRecognisedName(name) || isDerivedKeyword(name)) {
    throw Failure(failure::ADEF, std::string(word));
  }
  return {.name = name, .value = word.substr(equals + 1)};
}

// The target and prototype of a TARGET=PROTO word, split at its first "=", as a define is: the
// target comes first, as it does among the words by their place.
StampedFile parseStamp(std::string_view word) {
  const auto equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos || equals + 1 == word.size()) {
    throw Failure(failure::ASTP, std::string(word));
  }
  return {.target = std::string(word.substr(0, equals)), .proto = std::string(word.substr(equals + 1))};
}

// The name by which messages call an item: its longer one.
std::string_view itemName(std::size_t index) {
  const std::string_view names = commandItems[index].names;
  return names.substr(names.find('=') + 1);
}

// A word that filled a path by its place while it is close to a switch's name, and names no
// file, was meant as that switch: taken for a path, it would be read or written, or be set aside
// by a line of the revision file without a word.
void refuseMistypedSwitches(const std::vector<ArgSlot>& slots, platform::System& system) {
  for (const ArgSlot& slot : slots) {
    if (!slot.placed) continue;
    const std::string_view word = slot.text;
    const std::string_view near = switchNear(word);
    if (!near.empty() && system.NamesNothing(std::string(word))) {
      throw Failure(failure::AMIS, std::string(word), std::string(near));
    }
  }
}

void throwFault(const ArgsRead& read) {
  if (read.fault == ArgsFault::none) return;
  std::string word(read.word);
  switch (read.fault) {
    case ArgsFault::unknownOption: throw Failure(failure::AOPT, std::move(word));
    case ArgsFault::extraWord: throw Failure(failure::AEXT, std::move(word), std::string(switchNear(read.word)));
    case ArgsFault::noValue: throw Failure(failure::AVAL, std::move(word));
    case ArgsFault::switchValue: throw Failure(failure::ASWI, std::move(word));
    case ArgsFault::givenTwice: throw Failure(failure::ATWO, std::move(word), std::string(itemName(read.item)));
    case ArgsFault::missingItem: throw Failure(failure::ARGS, std::string(itemName(read.item)));
    case ArgsFault::none: break;
  }
}

RunKind runKind(const std::vector<ArgSlot>& given) {
  if (given[json].given) return RunKind::json;
  if (given[get].given) return RunKind::values;
  return given[dryRun].given ? RunKind::dryRun : RunKind::full;
}

constexpr std::size_t nearEnough = 2;

// The names of an item: one, or two around a "=".
constexpr std::array<std::string_view, 2> namesOf(const CommandItem& item) {
  const std::string_view names = item.names;
  const auto equals = names.find('=');
  if (equals == std::string_view::npos) return {names, {}};
  return {names.substr(0, equals), names.substr(equals + 1)};
}

// Calls `each` with every name of a switch that a word can be close to: the two-letter names are
// left out, since every short word is that close to them.
template <typename Each>
constexpr void forEachNearableName(const Each& each) {
  for (const CommandItem& item : commandItems) {
    if (item.kind != CommandItem::Kind::toggle) continue;
    for (const std::string_view name : namesOf(item)) {
      if (name.size() > nearEnough) each(name);
    }
  }
}

constexpr std::size_t nearableCount = [] {
  std::size_t count = 0;
  forEachNearableName([&](std::string_view) { ++count; });
  return count;
}();

// The first nearEnough + 1 letters of a text, without regard to case, as a set of bits. Within
// nearEnough edits of a name, a word shares one of these letters with it: of the name's first
// nearEnough + 1 letters one is kept, and it lands among the word's first nearEnough + 1. Letters
// that share a bit only let more words through to the full test.
constexpr std::uint64_t leadingLetters(std::string_view text) {
  std::uint64_t letters = 0;
  for (const char c : text.substr(0, nearEnough + 1)) {
    letters |= std::uint64_t{1} << (static_cast<unsigned char>(text::asciiUpper(c)) % 64);
  }
  return letters;
}

struct NearableName {
  std::string_view name;
  std::uint64_t leadingLetters;
};

// Those names in template order, gathered when the program is compiled.
constexpr std::array<NearableName, nearableCount> nearableNames = [] {
  std::array<NearableName, nearableCount> names{};
  std::size_t at = 0;
  forEachNearableName([&](std::string_view name) { names[at++] = {name, leadingLetters(name)}; });
  return names;
}();

// Whether `word` can be made into `name` by inserting, deleting or changing at most `edits`
// letters, letters compared without regard to case. An edit is tried only where the two first
// differ, so that a word far from the name is told in a few comparisons.
constexpr bool isWithin(std::string_view word, std::string_view name, std::size_t edits) {
  if (std::max(word.size(), name.size()) - std::min(word.size(), name.size()) > edits) return false;
  while (!word.empty() && !name.empty() && text::asciiUpper(word.front()) == text::asciiUpper(name.front())) {
    word.remove_prefix(1);
    name.remove_prefix(1);
  }
  if (word.empty() || name.empty()) return true;  // the rest of the other, no longer than the edits left
  if (edits == 0) return false;
  const std::string_view wordRest = word.substr(1);
  const std::string_view nameRest = name.substr(1);
  return isWithin(wordRest, nameRest, edits - 1) || isWithin(wordRest, name, edits - 1) ||
         isWithin(word, nameRest, edits - 1);
}

}  // namespace

// Most words that fill a path, such as "version.rev", share no leading letter with any name, and
// are told without an edit tried.
std::string_view switchNear(std::string_view word) {
  const std::uint64_t wordLetters = leadingLetters(word);
  const auto near = std::ranges::find_if(nearableNames, [&](const NearableName& nearable) {
    return (nearable.leadingLetters & wordLetters) != 0 && isWithin(word, nearable.name, nearEnough);
  });
  return near == nearableNames.end() ? std::string_view() : near->name;
}

CommandLine parseCommandLine(std::span<const std::string_view> words, platform::System& system) {
  const ArgsRead read = ReadArgs(commandArgItems.table(), words);
  refuseMistypedSwitches(read.slots, system);
  throwFault(read);
  const auto& given = read.slots;
  CommandLine commandLine;
  commandLine.paths.revision = given[revFile].text;
  commandLine.paths.target = given[target].text;
  commandLine.paths.proto = given[proto].text;
  commandLine.verbose = given[verbose].given;
  commandLine.strict = given[strict].given;
  commandLine.kind = runKind(given);
  commandLine.raise = {.version = given[incVersion].given,
                       .revision = given[incRevision].given,
                       .build = given[incBuild].given,
                       .resetLower = given[resetLower].given};
  commandLine.defines.reserve(given[define].values.size());
  for (const std::string_view word : given[define].values) commandLine.defines.push_back(parseDefine(word));
  commandLine.gets.assign(given[get].values.begin(), given[get].values.end());
  for (const std::string_view word : given[stamp].values) commandLine.stamps.push_back(parseStamp(word));
  return commandLine;
}

bool asksForValues(std::span<const std::string_view> words) {
  // The option alone or with a value after "=", which a switch refuses on the standard error too.
  const auto isItem = [](std::string_view word, Slot slot) {
    const std::string_view option = commandItems[slot].names;
    return word.starts_with(option) && (word.size() == option.size() || word[option.size()] == '=');
  };
  return std::ranges::any_of(words, [&](std::string_view word) { return isItem(word, get) || isItem(word, json); });
}

InfoRequest infoRequest(std::span<const std::string_view> words) {
  if (words.size() != 1) return InfoRequest::none;
  if (words[0] == "?") return InfoRequest::commandTemplate;
  if (words[0] == "-h" || words[0] == "--help") return InfoRequest::help;
  if (words[0] == "--version") return InfoRequest::version;
  return InfoRequest::none;
}

}  // namespace quillet
