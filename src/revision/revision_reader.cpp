#include "revision/revision_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "failure.h"
#include "platform/read_file.h"
#include "revision/derived_keywords.h"
#include "text/format.h"
#include "text/text_ops.h"
#include "text/words.h"

namespace quillet {
namespace {

struct Counter {
  std::string_view name;
  std::int32_t Counters::*number;
  CounterRank rank;
};

// In the order in which the rewritten file lists the counters that it lacked.
constexpr std::array counters{
    Counter{"VERSION", &Counters::version, CounterRank::version},
    Counter{"REVISION", &Counters::revision, CounterRank::revision},
    Counter{"BUILD", &Counters::build, CounterRank::build},
};

// Where the next `c` at or after a place in a text lies, for places that only move forward: the
// last one found is remembered until the places pass it, so that a mark that the lines seldom
// hold (a CR) costs one search of the text, and a near one (a LF, a "=") is found by comparing
// a few bytes at a time, which for short lines costs less than a call to memchr.
class MarkFinder {
 public:
  MarkFinder(std::string_view text, char c) : text_(text), c_(c) {}

  std::size_t from(std::size_t at) {
    if (found_ < at || !searched_) {
      found_ = search(at);
      searched_ = true;
    }
    return found_;
  }

 private:
  static constexpr std::size_t stride = 32;

  std::size_t search(std::size_t at) const {
    for (; text_.size() - at >= stride; at += stride) {
      if (const text::Word marks = text::positionsOf<stride>(text_.data() + at, c_); marks != 0) {
        return at + static_cast<std::size_t>(std::countr_zero(marks));
      }
    }
    if (at == text_.size()) return at;  // memchr must not see the null data of an empty text
    const void* found = std::memchr(text_.data() + at, c_, text_.size() - at);
    return found == nullptr ? text_.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
  }

  std::string_view text_;
  char c_;
  std::size_t found_ = 0;
  bool searched_ = false;
};

struct Line {
  std::string_view name;
  std::string_view value;
};

// The lines of a text that have a name, as their names and values. A line ends at a LF or at a
// CR, so that LF, CR LF and a lone CR all end lines (a run of them makes empty lines between,
// which hold no entry). A line's name is what lies between its leading blanks and its first
// "=", its value what follows that "=" and the blanks after it: a line without a "=", or whose
// text begins with one (a blank line, a comment), has none.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : text_(text), lf_(text, '\n'), cr_(text, '\r'), equals_(text, '=') {}

  // The next line that has a name, or an empty name when none is left.
  Line next() {
    while (at_ < text_.size()) {
      const std::size_t lineEnd = std::min(lf_.from(at_), cr_.from(at_));
      const std::size_t equals = equals_.from(at_);
      std::size_t nameStart = at_;
      at_ = lineEnd + 1;
      if (equals >= lineEnd) continue;
      while (nameStart < equals && text::isBlank(text_[nameStart])) ++nameStart;
      if (nameStart == equals) continue;
      std::string_view value = text_.substr(equals + 1, lineEnd - equals - 1);
      if (!value.empty() && text::isBlank(value.front())) value = text::skipBlanks(value);
      return {.name = text_.substr(nameStart, equals - nameStart), .value = value};
    }
    return {};
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  MarkFinder lf_;
  MarkFinder cr_;
  MarkFinder equals_;
};

// The name without the blanks before its "=".
std::string_view keyOf(std::string_view name) {
  return text::isBlank(name.back()) ? text::trimTrailingBlanks(name) : name;
}

const Counter* counterNamed(std::string_view key) {
  const auto named = std::ranges::find(counters, key, &Counter::name);
  return named == counters.end() ? nullptr : &*named;
}

// Sets the counter from a line's value, raises or resets it as the switches say, and appends the
// line's entry: the new number after a change, else the value as written. A reset wins over the
// counter's own raise, so that a new version starts at 0 whatever else the run raises.
void appendCounter(const Counter& counter, CounterChange change, const Line& line, KeywordList& list,
                   RevisionCounters& counters) {
  const std::int32_t number = text::parseNumber(line.value).value;
  std::int32_t& current = counters.current.*counter.number;
  current = counters.old.*counter.number = number;
  if (change == CounterChange::kept) {
    list.appendKept(line.name, line.value);
    return;
  }
  // Unsigned, so that the largest counter wraps to the smallest as 32-bit arithmetic does.
  current = change == CounterChange::reset ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
  list.append(line.name, text::NumberText().number(current).view());
}

// As parseRevisionText, for a text that `list` adopted, so that the entries refer into it (and
// are packed, when it was the first).
RevisionLines parseAdoptedText(std::string_view text, KeywordList& list, const CounterRaise& raise) {
  RevisionLines read;
  std::array<bool, counters.size()> seen{};
  std::array<CounterChange, counters.size()> changes{};
  for (std::size_t i = 0; i < counters.size(); ++i) changes[i] = changeOf(raise, counters[i].rank);
  LineSplitter lines(text);
  for (Line line = lines.next(); !line.name.empty(); line = lines.next()) {
    const std::string_view key = keyOf(line.name);
    if (key == "PROTO") read.proto = line.value;
    if (key == "TARGET") read.target = line.value;
    const Counter* counter = counterNamed(key);
    if (counter == nullptr) {
      list.appendKept(line.name, line.value);
      continue;
    }
    const auto index = static_cast<std::size_t>(counter - counters.data());
    seen[index] = true;
    const CounterChange change = changes[index];
    read.changed = read.changed || change != CounterChange::kept;
    appendCounter(*counter, change, line, list, read.counters);
  }
  for (std::size_t i = counters.size(); i-- > 0;) {
    if (seen[i]) continue;
    list.addKeyword(counters[i].name, "0", EntryKind::fileLine);
    read.changed = true;
  }
  return read;
}

}  // namespace

bool isRecognisedName(std::string_view name) {
  return counterNamed(name) != nullptr || name == "PROTO" || name == "TARGET";
}

RevisionLines parseRevisionText(std::string_view text, KeywordList& list, const CounterRaise& raise) {
  return parseAdoptedText(list.adopt(std::pmr::string(text, &list.memory())), list, raise);
}

namespace {

[[noreturn]] void refuseWideText(const std::string& path, text::Encoding encoding) {
  throw Failure(failure::UREV, path, std::string(text::wideEncodingName(encoding)));
}

}  // namespace

RevisionText decodeRevisionText(std::string_view text, const std::string& path) {
  const text::Encoding encoding = text::encodingOf(text);
  if (text::isWide(encoding)) refuseWideText(path, encoding);
  if (encoding != text::Encoding::markedUtf8) return {.lines = text};
  return {.lines = text.substr(text::utf8ByteOrderMark.size()), .mark = text::ByteOrderMark::present};
}

RevisionRead readRevisionFile(platform::System& system, platform::ReadableFile& file, const std::string& path,
                              KeywordList& list, const CounterRaise& raise) {
  auto read = platform::readToEnd(file, system.Memory());
  if (!read) throw Failure(failure::RREV, path);
  // The list takes the file's text over, so that its entries need no copies of their own.
  const std::string_view text = list.adopt(std::move(*read));
  const RevisionText decoded = decodeRevisionText(text, path);
  RevisionLines lines = parseAdoptedText(decoded.lines, list, raise);
  return {.lines = lines, .bytesRead = text.size(), .mark = decoded.mark, .moment = stampMoment(system)};
}

}  // namespace quillet
