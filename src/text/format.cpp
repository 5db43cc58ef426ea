#include "text/format.h"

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

std::string decimal(std::int64_t number) {
  // Through the unsigned magnitude, so that the most negative number has a negation.
  const bool negative = number < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

void appendField(std::string& out, const Directive& directive, std::string_view body) {
  const std::size_t fill = directive.width > body.size() ? directive.width - body.size() : 0;
  if (directive.alignLeft) {
    out.append(body).append(fill, ' ');
  } else if (directive.zeroFill && directive.conversion == 'd') {
    const bool sign = !body.empty() && body.front() == '-';
    if (sign) out.push_back('-');
    out.append(fill, '0').append(body.substr(sign ? 1 : 0));
  } else {
    out.append(fill, ' ').append(body);
  }
}

}  // namespace

std::string expandFormat(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  for (std::size_t at = 0; at < format.size();) {
    const std::size_t percent = format.find('%', at);
    out.append(format.substr(at, percent - at));
    if (percent == std::string_view::npos) break;
    at = percent + 1;
    const Directive directive = readDirective(format, at);
    if (directive.conversion == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.size()) throw std::logic_error("format has more directives than arguments");
    const auto& value = args[next++].value();
    if (directive.conversion == 'd' && std::holds_alternative<std::int64_t>(value)) {
      appendField(out, directive, decimal(std::get<std::int64_t>(value)));
    } else if (directive.conversion == 's' && std::holds_alternative<std::string_view>(value)) {
      appendField(out, directive, std::get<std::string_view>(value));
    } else {
      throw std::logic_error("format directive does not match its argument");
    }
  }
  if (next != args.size()) throw std::logic_error("format has fewer directives than arguments");
  return out;
}

}  // namespace quillet::text
