#include "stamp/undecided_text.h"

#include "text/text_ops.h"

namespace quillet {
namespace {

// A run at least this long is kept as a run: longer than its record, so that keeping runs never
// costs more than the text.
constexpr std::size_t longRun = 64;

// Where the repeats of the character at `at` end.
std::size_t repeatsEnd(std::string_view text, std::size_t at) {
  return text::runEnd(text, at, [c = text[at]](char next) { return next == c; });
}

}  // namespace

void UndecidedText::append(std::string_view text) {
  if (text.empty()) return;
  size_ += text.size();
  std::size_t at = text.front() == lastChar_ ? repeatsEnd(text, 0) : 0;
  lastCount_ += at;
  if (at == text.size()) return;
  closeRun();
  // Plain stretches go in whole; the long runs between them, and the last run, as runs.
  std::size_t plainFrom = at;
  while (true) {
    const std::size_t end = repeatsEnd(text, at);
    if (end == text.size()) {
      text_.append(text.substr(plainFrom, at - plainFrom));
      lastChar_ = text[at];
      lastCount_ = end - at;
      return;
    }
    if (end - at >= longRun) {
      text_.append(text.substr(plainFrom, at - plainFrom));
      runs_.push_back(Run{.at = text_.size(), .c = text[at], .count = end - at});
      plainFrom = end;
    }
    at = end;
  }
}

void UndecidedText::appendRun(char c, std::size_t count) {
  if (count == 0) return;
  if (c != lastChar_) {
    closeRun();
    lastChar_ = c;
  }
  lastCount_ += count;
  size_ += count;
}

void UndecidedText::closeRun() {
  if (lastCount_ >= longRun) {
    runs_.push_back(Run{.at = text_.size(), .c = lastChar_, .count = lastCount_});
  } else {
    text_.append(lastCount_, lastChar_);
  }
  lastCount_ = 0;
}

void UndecidedText::clear() {
  text_.clear();
  runs_.clear();
  lastCount_ = 0;
  size_ = 0;
}

}  // namespace quillet
