#include "revision/revision_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ranges>

#include "platform/read_file.h"
#include "revision/derived_keywords.h"
#include "text/failure.h"
#include "text/format.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

struct Counter {
  std::string_view name;
  std::int32_t RevisionInfo::*current;
  std::int32_t RevisionInfo::*old;
  bool RevisionInfo::*raise;
};

// In the order in which the rewritten file lists the counters that it lacked.
constexpr std::array counters{
    Counter{"VERSION", &RevisionInfo::version, &RevisionInfo::oldVersion, &RevisionInfo::incVersion},
    Counter{"REVISION", &RevisionInfo::revision, &RevisionInfo::oldRevision, &RevisionInfo::incRevision},
    Counter{"BUILD", &RevisionInfo::build, &RevisionInfo::oldBuild, &RevisionInfo::incBuild},
};

struct Line {
  std::string_view name;
  std::string_view value;
};

// The name and value of a line, or an empty name for a line that has none: a blank line, a
// comment, a line whose text begins with "=".
Line splitLine(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view lineText = text::skipBlanks(line);
  const auto equals = lineText.find('=');
  if (equals == std::string_view::npos || equals == 0) return {};
  return {.name = lineText.substr(0, equals), .value = text::skipBlanks(lineText.substr(equals + 1))};
}

const Counter* counterNamed(std::string_view key) {
  const auto named = std::ranges::find(counters, key, &Counter::name);
  return named == counters.end() ? nullptr : &*named;
}

// Sets the counter from a line's value, and raises it when its switch is set. Returns the value
// text that the line's entry keeps: the new number after a raise, else the value as written.
std::string counterValue(const Counter& counter, std::string_view value, RevisionInfo& info) {
  const std::int32_t number = text::parseNumber(value).value;
  info.*counter.current = info.*counter.old = number;
  if (!(info.*counter.raise)) return std::string(value);
  // Unsigned, so that the largest counter wraps to the smallest as 32-bit arithmetic does.
  info.*counter.current = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
  return text::formatText("%ld", info.*counter.current);
}

}  // namespace

bool parseRevisionText(std::string_view text, KeywordList& list, RevisionInfo& info) {
  bool changed = false;
  std::array<bool, counters.size()> seen{};
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const Line line = splitLine(text.substr(start, end - start));
    start = end + 1;
    if (line.name.empty()) continue;
    const std::string_view key = text::trimTrailingBlanks(line.name);
    if (key == "PROTO") info.proto = line.value;
    if (key == "TARGET") info.target = line.value;
    const Counter* counter = counterNamed(key);
    if (counter == nullptr) {
      list.append(line.name, line.value);
      continue;
    }
    seen[static_cast<std::size_t>(counter - counters.data())] = true;
    changed = changed || info.*counter->raise;
    list.append(line.name, counterValue(*counter, line.value, info));
  }
  for (std::size_t i = counters.size(); i-- > 0;) {
    if (seen[i]) continue;
    list.addKeyword(counters[i].name, "0", false);
    info.*counters[i].old = info.*counters[i].current;
    changed = true;
  }
  return changed;
}

RevisionRead readRevisionFile(platform::System& system, platform::ReadableFile& file,
                              const std::string& path, KeywordList& list, RevisionInfo& info) {
  const auto text = platform::readToEnd(file, system.Memory());
  if (!text) throw Failure(failure::RREV, path);
  const bool changed = parseRevisionText(*text, list, info);
  addDerivedKeywords(list, info, system.DateStamp());
  return {.changed = changed, .bytesRead = text->size()};
}

}  // namespace quillet
