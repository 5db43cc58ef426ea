/*
 * Expands printf-like formats into a text. One loop copies the plain stretches between percent
 * signs, parses each directive, takes the next argument and pads its body to the width. The output
 * starts in an inline array and moves to the heap at most once; from then on every append goes to
 * the heap string alone. Mismatches are found as the loop goes, so a caller's buffer keeps what
 * was expanded before the exception.
 */
#include "text/format.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace quillet::text {
namespace {

struct Directive {
  bool zeroFill = false;
  bool alignLeft = false;
  std::size_t width = 0;
  char conversion = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the directive after a "%"; `at` moves past it.
Directive readDirective(std::string_view format, std::size_t& at) {
  Directive directive;
  // Most directives are a bare conversion: "%s" or "%ld".
  const std::string_view rest = format.substr(at);
  // Neither start can be a flag, a width or a precision, so the longer parse below would give the
  // same result.
  if (rest.starts_with('s') || rest.starts_with("ld")) {
    directive.conversion = rest.front() == 's' ? 's' : 'd';
    at += rest.front() == 's' ? 1 : 2;
    return directive;
  }
  // Zeros count as flags only before the width: "%08ld" is zero fill with width 8, "%-10s" is left
  // alignment with width 10.
  for (; at < format.size() && (format[at] == '0' || format[at] == '-'); ++at) {
    (format[at] == '0' ? directive.zeroFill : directive.alignLeft) = true;
  }
  for (; at < format.size() && isDigit(format[at]); ++at) {
    directive.width = directive.width * 10 + static_cast<std::size_t>(format[at] - '0');
  }
  if (at < format.size() && format[at] == '.') {
    for (++at; at < format.size() && isDigit(format[at]); ++at) {
    }
  }
  if (at < format.size() && format[at] == 'l') ++at;
  if (at == format.size()) throw std::logic_error("format ends inside a directive");
  directive.conversion = format[at++];
  return directive;
}

// Room for the digits of any 64-bit number and its sign.
using DecimalDigits = std::array<char, std::numeric_limits<std::int64_t>::digits10 + 2>;

// The decimal form of `number`, "-" first when it is negative, written into `digits`.
std::string_view decimal(std::int64_t number, DecimalDigits& digits) {
  // The error code needs no check: the longest number, -9223372036854775808, takes 20 characters,
  // which is 18 + 2, the size of the array.
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  return {digits.data(), static_cast<std::size_t>(end - digits.data())};
}

void appendField(FormattedText& out, const Directive& directive, std::string_view body) {
  const std::size_t fill = directive.width > body.size() ? directive.width - body.size() : 0;
  if (fill == 0) {
    out.append(body);
  } else if (directive.alignLeft) {
    out.append(body);
    out.append(fill, ' ');
  } else if (directive.zeroFill && directive.conversion == 'd') {
    // The sign goes before the zeros: -42 in width 6 has a fill of 3 and gives "-00042".
    const bool sign = !body.empty() && body.front() == '-';
    if (sign) out.append(1, '-');
    out.append(fill, '0');
    out.append(body.substr(sign ? 1 : 0));
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

}  // namespace

void FormattedText::appendSpilled(std::string_view text) {
  // Once spilled, the string grows by itself and size_ is no longer kept up to date.
  if (!spilled_) spill(text.size());
  heap_.append(text);
}

void FormattedText::append(std::size_t count, char c) {
  // Compared by subtraction, which cannot wrap as size_ never exceeds inlineSize; adding a huge
  // count to size_ could.
  if (!spilled_ && count > inlineSize - size_) spill(count);
  if (spilled_) {
    heap_.append(count, c);
    return;
  }
  std::fill_n(inline_.begin() + static_cast<std::ptrdiff_t>(size_), count, c);
  size_ += count;
}

void FormattedText::spill(std::size_t more) {
  // Reserving comes first and the flag last, so that a failed allocation leaves the inline text
  // valid and in use.
  heap_.reserve(size_ + more);
  heap_.assign(inline_.data(), size_);
  spilled_ = true;
}

std::string joined(std::span<const std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

std::string expandFormat(std::string_view format, std::span<const FormatArg> args) {
  FormattedText out;
  expandFormatInto(format, args, out);
  return std::string(out.view());
}

void expandFormatInto(std::string_view format, std::span<const FormatArg> args, FormattedText& out) {
  std::size_t next = 0;
  for (std::size_t at = 0; at < format.size();) {
    const std::size_t percent = format.find('%', at);
    // With no "%" left, the count is still huge, and substr cuts it to the rest of the format.
    out.append(format.substr(at, percent - at));
    if (percent == std::string_view::npos) break;
    at = percent + 1;
    const Directive directive = readDirective(format, at);
    // Handled before the arguments are looked at, since "%%" uses none.
    if (directive.conversion == '%') {
      out.append(1, '%');
      continue;
    }
    if (next == args.size()) throw std::logic_error("format has more directives than arguments");
    const auto& value = args[next++].value();
    if (directive.conversion == 'd' && std::holds_alternative<std::int64_t>(value)) {
      DecimalDigits digits;
      appendField(out, directive, decimal(std::get<std::int64_t>(value), digits));
    } else if (directive.conversion == 's' && std::holds_alternative<std::string_view>(value)) {
      appendField(out, directive, std::get<std::string_view>(value));
    } else {
      throw std::logic_error("format directive does not match its argument");
    }
  }
  if (next != args.size()) throw std::logic_error("format has fewer directives than arguments");
}

}  // namespace quillet::text
