#include "revision/revision_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "failure.h"
#include "platform/read_file.h"
#include "revision/derived_keywords.h"
#include "text/format.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

struct Counter {
  std::string_view name;
  std::int32_t RevisionInfo::*current;
  std::int32_t RevisionInfo::*old;
  CounterRank rank;
};

// In the order in which the rewritten file lists the counters that it lacked.
constexpr std::array counters{
    Counter{"VERSION", &RevisionInfo::version, &RevisionInfo::oldVersion, CounterRank::version},
    Counter{"REVISION", &RevisionInfo::revision, &RevisionInfo::oldRevision, CounterRank::revision},
    Counter{"BUILD", &RevisionInfo::build, &RevisionInfo::oldBuild, CounterRank::build},
};

// The lines of a text, without their line ends. A line ends at a LF or at a CR, so that LF,
// CR LF and a lone CR all end lines (a run of them makes empty lines between, which hold no
// entry). The next LF and the next CR are each found with memchr and remembered until the
// lines pass them, so that every byte is scanned once for each, whatever line ends the text
// uses.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : text_(text), nextLf_(find('\n', 0)), nextCr_(find('\r', 0)) {}

  bool done() const { return at_ == text_.size(); }

  std::string_view next() {
    if (nextLf_ < at_) nextLf_ = find('\n', at_);
    if (nextCr_ < at_) nextCr_ = find('\r', at_);
    const std::size_t end = std::min(nextLf_, nextCr_);
    const std::string_view line = text_.substr(at_, end - at_);
    at_ = std::min(end + 1, text_.size());
    return line;
  }

 private:
  // Where the next `c` at or after `from` lies, or the text's size when none does.
  std::size_t find(char c, std::size_t from) const {
    if (from == text_.size()) return from;  // memchr must not see the null data of an empty text
    const void* found = std::memchr(text_.data() + from, c, text_.size() - from);
    return found == nullptr ? text_.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t nextLf_;
  std::size_t nextCr_;
};

struct Line {
  std::string_view name;
  std::string_view value;
};

// The name and value of a line, or an empty name for a line that has none: a blank line, a
// comment, a line whose text begins with "=".
Line splitLine(std::string_view line) {
  const std::string_view lineText = text::skipBlanks(line);
  const auto equals = lineText.find('=');
  if (equals == std::string_view::npos || equals == 0) return {};
  return {.name = lineText.substr(0, equals), .value = text::skipBlanks(lineText.substr(equals + 1))};
}

const Counter* counterNamed(std::string_view key) {
  const auto named = std::ranges::find(counters, key, &Counter::name);
  return named == counters.end() ? nullptr : &*named;
}

// Sets the counter from a line's value, raises or resets it as the switches say, and appends the
// line's entry: the new number after a change, else the value as written. A reset wins over the
// counter's own raise, so that a new version starts at 0 whatever else the run raises.
void appendCounter(const Counter& counter, CounterChange change, const Line& line, KeywordList& list,
                   RevisionInfo& info) {
  const std::int32_t number = text::parseNumber(line.value).value;
  info.*counter.current = info.*counter.old = number;
  if (change == CounterChange::kept) {
    list.appendKept(line.name, line.value);
    return;
  }
  // Unsigned, so that the largest counter wraps to the smallest as 32-bit arithmetic does.
  info.*counter.current =
      change == CounterChange::reset ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
  list.append(line.name, text::NumberText().number(info.*counter.current).view());
}

// As parseRevisionText, for a text that `list` adopted, so that the entries refer into it (and
// are packed, when it was the first).
bool parseAdoptedText(std::string_view text, KeywordList& list, RevisionInfo& info) {
  bool changed = false;
  std::array<bool, counters.size()> seen{};
  std::array<CounterChange, counters.size()> changes{};
  for (std::size_t i = 0; i < counters.size(); ++i) changes[i] = changeOf(info, counters[i].rank);
  for (LineSplitter lines(text); !lines.done();) {
    const Line line = splitLine(lines.next());
    if (line.name.empty()) continue;
    const std::string_view key = text::trimTrailingBlanks(line.name);
    if (key == "PROTO") info.proto = line.value;
    if (key == "TARGET") info.target = line.value;
    const Counter* counter = counterNamed(key);
    if (counter == nullptr) {
      list.appendKept(line.name, line.value);
      continue;
    }
    const auto index = static_cast<std::size_t>(counter - counters.data());
    seen[index] = true;
    const CounterChange change = changes[index];
    changed = changed || change != CounterChange::kept;
    appendCounter(*counter, change, line, list, info);
  }
  for (std::size_t i = counters.size(); i-- > 0;) {
    if (seen[i]) continue;
    list.addKeyword(counters[i].name, "0", EntryKind::fileLine);
    info.*counters[i].old = info.*counters[i].current;
    changed = true;
  }
  return changed;
}

}  // namespace

bool isRecognisedName(std::string_view name) {
  return counterNamed(name) != nullptr || name == "PROTO" || name == "TARGET";
}

bool parseRevisionText(std::string_view text, KeywordList& list, RevisionInfo& info) {
  return parseAdoptedText(list.adopt(std::pmr::string(text, &list.memory())), list, info);
}

RevisionRead readRevisionFile(platform::System& system, platform::ReadableFile& file, const std::string& path,
                              KeywordList& list, RevisionInfo& info) {
  auto read = platform::readToEnd(file, system.Memory());
  if (!read) throw Failure(failure::RREV, path);
  // The list takes the file's text over, so that its entries need no copies of their own.
  const std::string_view text = list.adopt(std::move(*read));
  const text::Encoding encoding = text::encodingOf(text);
  if (text::isWide(encoding)) throw Failure(failure::UREV, path, std::string(text::wideEncodingName(encoding)));
  const bool marked = encoding == text::Encoding::markedUtf8;
  const bool changed = parseAdoptedText(marked ? text.substr(text::utf8ByteOrderMark.size()) : text, list, info);
  info.moment = stampMoment(system);
  return {.changed = changed,
          .bytesRead = text.size(),
          .mark = marked ? text::ByteOrderMark::present : text::ByteOrderMark::absent};
}

}  // namespace quillet
