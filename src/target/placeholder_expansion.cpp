#include "target/placeholder_expansion.h"

#include <algorithm>

#include "text/failure.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

constexpr auto npos = std::string_view::npos;

// How much output is gathered before it goes to the sink: large enough that writes are few.
constexpr std::size_t pieceSize = 128 * 1024;

// Enough of a following piece to decide most unfinished placeholders: a width and a name.
constexpr std::size_t lookahead = 4096;

// Where the first character at or after `from` that is not a blank stands, or npos.
std::size_t firstNonBlank(std::string_view text, std::size_t from) {
  const std::string_view rest = text::skipBlanks(text.substr(from));
  return rest.empty() ? npos : text.size() - rest.size();
}

class StringSink final : public ExpansionSink {
 public:
  explicit StringSink(std::pmr::memory_resource& memory) : text(&memory) {}
  void write(std::string_view piece) override { text.append(piece); }
  std::pmr::string text;
};

}  // namespace

void padField(std::string_view value, std::int32_t width, std::pmr::string& out) {
  const std::size_t field = static_cast<std::size_t>(width < 0 ? -static_cast<std::int64_t>(width) : width);
  const std::string_view shown = value.substr(0, field);
  const std::size_t fill = field - shown.size();
  if (width > 0) {
    out.append(shown).append(fill, ' ');
  } else {
    out.append(fill, ' ').append(shown);
  }
}

PlaceholderExpander::PlaceholderExpander(const KeywordList& list, ExpansionSink& sink,
                                         std::pmr::memory_resource& memory)
    : list_(list), sink_(sink), unfinished_(&memory), gathered_(&memory) {}

void PlaceholderExpander::feed(std::string_view piece) {
  // An unfinished placeholder takes only as much of the new piece as it needs to be decided;
  // the rest is expanded where it stands. What it takes at least doubles each time, so that a
  // long run of blanks after a "$" is not scanned over and over.
  while (!unfinished_.empty() && !piece.empty()) {
    const std::string_view more = piece.substr(0, std::max(lookahead, unfinished_.size()));
    piece.remove_prefix(more.size());
    unfinished_.append(more);
    unfinished_.erase(0, expand(unfinished_, false));
  }
  if (!piece.empty()) unfinished_.assign(piece.substr(expand(piece, false)));
}

void PlaceholderExpander::finish() {
  expand(unfinished_, true);
  unfinished_.clear();
  drain();
}

std::size_t PlaceholderExpander::expand(std::string_view text, bool atEnd) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t dollar = text.find('$', at);
    copy(text.substr(at, dollar - at));
    if (dollar == npos) break;

    const std::size_t brace = firstNonBlank(text, dollar + 1);
    if (brace == npos) {
      if (!atEnd) return dollar;
      copy(text.substr(dollar));
      break;
    }
    if (text[brace] != '{') {
      // The character after the blanks is taken with the "$", so "$${" opens nothing.
      copy(text.substr(dollar, brace + 1 - dollar));
      at = brace + 1;
      continue;
    }

    const auto width = text::parseNumber(text.substr(brace + 1));
    const std::size_t nameStart = brace + 1 + width.count;
    const std::size_t close = text.substr(nameStart, maxNameLength + 1).find('}');
    if (close == npos) {
      if (text.size() - nameStart > maxNameLength) throw Failure(failure::KEYL);
      if (!atEnd) return dollar;
      copy(text.substr(dollar));
      break;
    }
    appendValue(text.substr(nameStart, close), width.value);
    at = nameStart + close + 1;
  }
  return text.size();
}

void PlaceholderExpander::appendValue(std::string_view name, std::int32_t width) {
  const KeywordEntry* entry = list_.findKeyword(name);
  if (entry == nullptr) return;
  if (width == 0) {
    copy(entry->value);
    return;
  }
  padField(entry->value, std::clamp(width, -maxFieldWidth, maxFieldWidth), gathered_);
  drainWhenFull();
}

void PlaceholderExpander::copy(std::string_view text) {
  // A long run goes to the sink as it stands, without a copy.
  if (text.size() >= pieceSize) {
    drain();
    sink_.write(text);
    return;
  }
  gathered_.append(text);
  drainWhenFull();
}

void PlaceholderExpander::drainWhenFull() {
  if (gathered_.size() >= pieceSize) drain();
}

void PlaceholderExpander::drain() {
  if (gathered_.empty()) return;
  sink_.write(gathered_);
  gathered_.clear();
}

std::pmr::string expandPrototype(std::string_view prototype, const KeywordList& list,
                                 std::pmr::memory_resource& memory) {
  StringSink sink(memory);
  // Room for values somewhat longer than their placeholders, so that the text seldom moves.
  sink.text.reserve(prototype.size() + prototype.size() / 8 + 64);
  PlaceholderExpander expander(list, sink, memory);
  expander.feed(prototype);
  expander.finish();
  return std::move(sink.text);
}

}  // namespace quillet
