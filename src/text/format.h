#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quillet::text {

// One argument of a format: a number or a text.
class FormatArg {
 public:
  template <std::integral Number>
  FormatArg(Number number) : value_(static_cast<std::int64_t>(number)) {}  // NOLINT: implicit by design
  FormatArg(std::string_view text) : value_(text) {}                       // NOLINT
  FormatArg(const std::string& text) : value_(std::string_view(text)) {}   // NOLINT
  FormatArg(const char* text) : value_(std::string_view(text)) {}          // NOLINT

  const std::variant<std::int64_t, std::string_view>& value() const { return value_; }

 private:
  std::variant<std::int64_t, std::string_view> value_;
};

// The text that a format expands to. One of up to `inlineSize` characters is held in place and
// takes no memory, so that a message can still be made when memory has run out; a longer one
// moves to the heap, which throws std::bad_alloc when memory is exhausted.
class FormattedText {
 public:
  // Inline, with the copy into place as the common case: a message is a dozen pieces or so.
  void append(std::string_view text) {
    if (spilled_ || text.size() > inlineSize - size_) return appendSpilled(text);
    text.copy(inline_.data() + size_, text.size());
    size_ += text.size();
  }
  void append(std::size_t count, char c);
  std::string_view view() const { return spilled_ ? std::string_view(heap_) : std::string_view(inline_.data(), size_); }

 private:
  static constexpr std::size_t inlineSize = 512;
  // Moves the text to the heap, with room for `more` characters.
  void spill(std::size_t more);
  // append's rare case: the text goes, or has gone, to the heap.
  void appendSpilled(std::string_view text);

  std::array<char, inlineSize> inline_;
  std::size_t size_ = 0;
  bool spilled_ = false;
  std::string heap_;
};

// A short text of numbers and separators, built in place without the format engine: the values of
// the clock's and the counters' keywords, which every run makes. It holds `Size` characters;
// appending more is a fault of the caller, which the sizes of its parts rule out.
template <std::size_t Size>
class ShortText {
 public:
  // The decimal form of `number`, "-" first when it is negative, filled with zeros after any
  // sign to `width` characters: as "%0*ld" gives it.
  ShortText& number(std::int64_t number, std::size_t width = 0) {
    std::array<char, std::numeric_limits<std::uint64_t>::digits10 + 1> digits;  // of any 64-bit magnitude
    const bool negative = number < 0;
    auto magnitude = negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    auto* first = digits.end();
    do {
      *--first = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    const auto count = static_cast<std::size_t>(digits.end() - first);
    if (negative) put('-');
    for (std::size_t filled = count + (negative ? 1 : 0); filled < width; ++filled) put('0');
    for (; first != digits.end(); ++first) put(*first);
    return *this;
  }

  ShortText& put(char c) {
    bytes_[size_++] = c;
    return *this;
  }

  ShortText& append(std::string_view text) {
    size_ += text.copy(bytes_.data() + size_, text.size());
    return *this;
  }

  std::string_view view() const { return {bytes_.data(), size_}; }
  std::string str() const { return std::string(view()); }

 private:
  std::array<char, Size> bytes_;
  std::size_t size_ = 0;
};

// Room for three numbers of 64 bits, each with its sign and a separator.
using NumberText = ShortText<64>;

// The pieces one after another, in one allocation: a message of a fixed shape whose pieces are
// all texts needs no format. Throws std::bad_alloc when memory is exhausted.
std::string joined(std::span<const std::string_view> pieces);

// Expands `format` with `args` into `out`, as expandFormat does.
void expandFormatInto(std::string_view format, std::span<const FormatArg> args, FormattedText& out);

// Expands `format` with `args`, one argument for each directive, in order. Directives are
// "%", optional flags ("0" fills a number with zeros, "-" aligns left), an optional minimum width,
// an optional precision after a "." (which has no effect), an optional "l", and "d" (a decimal
// number, "-" first when negative) or "s" (a text, unchanged); "%%" gives "%". Every other
// character is copied unchanged. Throws std::logic_error when the arguments do not match the
// directives: a fault of the caller, never of the input.
std::string expandFormat(std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
std::string formatText(std::string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return expandFormat(format, list);
}

// As formatText, into `out`.
template <typename... Args>
void formatInto(FormattedText& out, std::string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  expandFormatInto(format, list, out);
}

}  // namespace quillet::text
