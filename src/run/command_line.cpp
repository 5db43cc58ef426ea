#include "run/command_line.h"

#include <algorithm>

#include "failure.h"
#include "revision/derived_keywords.h"
#include "revision/revision_reader.h"

namespace quillet {
namespace {

// The slots of the template, in the order of commandItems.
enum Slot { revFile, target, proto, incBuild, incRevision, incVersion, verbose, define, get, dryRun, strict };
static_assert(commandItems[strict].names == "--strict");

// The define of a NAME=VALUE word. A define may not take the place of a counter, a path or a
// derived keyword: the run reads and makes those itself.
Define parseDefine(std::string_view word) {
  const auto equals = word.find('=');
  const std::string_view name = word.substr(0, equals);
  if (equals == std::string_view::npos || name.empty() || isRecognisedName(name) ||
      std::ranges::find(derivedKeywordNames, name) != derivedKeywordNames.end()) {
    throw Failure(failure::ADEF, std::string(word));
  }
  return {.name = std::string(name), .value = std::string(word.substr(equals + 1))};
}

void throwFault(const platform::ArgsRead& read) {
  switch (read.fault) {
    case platform::ArgsFault::unknownOption: throw Failure(failure::AOPT, std::string(read.word));
    case platform::ArgsFault::extraWord: throw Failure(failure::AEXT, std::string(read.word));
    case platform::ArgsFault::misfit: throw Failure(failure::ARGS);
    case platform::ArgsFault::none: break;
  }
}

RunKind runKind(const std::vector<platform::ArgSlot>& given) {
  if (given[get].given) return RunKind::values;
  return given[dryRun].given ? RunKind::dryRun : RunKind::full;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The fewest letters to insert, delete or change to make `a` into `b`, letters compared without
// regard to case.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (upper(a[i - 1]) == upper(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string_view switchNear(std::string_view word) {
  constexpr std::size_t nearEnough = 2;
  for (const CommandItem& item : commandItems) {
    if (item.kind != CommandItem::Kind::toggle) continue;
    const std::string_view names = item.names;
    const auto equals = names.find('=');
    for (const std::string_view name : {names.substr(0, equals), names.substr(equals == names.npos ? 0 : equals + 1)}) {
      if (name.size() > nearEnough && editDistance(word, name) <= nearEnough) return name;
    }
  }
  return {};
}

CommandLine parseCommandLine(std::span<const std::string_view> words) {
  const platform::ArgsRead read = platform::ReadArgs(commandArgItems, words);
  throwFault(read);
  const auto& given = read.slots;
  CommandLine commandLine;
  commandLine.revisionPath = given[revFile].text;
  commandLine.verbose = given[verbose].given;
  commandLine.strict = given[strict].given;
  commandLine.kind = runKind(given);
  RevisionInfo& info = commandLine.info;
  info.target = given[target].text;
  info.proto = given[proto].text;
  info.incBuild = given[incBuild].given;
  info.incRevision = given[incRevision].given;
  info.incVersion = given[incVersion].given;
  for (const std::string_view word : given[define].values) commandLine.defines.push_back(parseDefine(word));
  commandLine.gets.assign(given[get].values.begin(), given[get].values.end());
  for (const Slot path : {revFile, target, proto}) {
    if (given[path].placed) commandLine.placed.emplace_back(given[path].text);
  }
  return commandLine;
}

InfoRequest infoRequest(std::span<const std::string_view> words) {
  if (words.size() != 1) return InfoRequest::none;
  if (words[0] == "?") return InfoRequest::commandTemplate;
  if (words[0] == "-h" || words[0] == "--help") return InfoRequest::help;
  if (words[0] == "--version") return InfoRequest::version;
  return InfoRequest::none;
}

}  // namespace quillet
