#pragma once

#include <array>
#include <concepts>
#include <cstdint>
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
  FormatArg(std::string_view text) : value_(text) {}                        // NOLINT
  FormatArg(const std::string& text) : value_(std::string_view(text)) {}    // NOLINT
  FormatArg(const char* text) : value_(std::string_view(text)) {}           // NOLINT

  const std::variant<std::int64_t, std::string_view>& value() const { return value_; }

 private:
  std::variant<std::int64_t, std::string_view> value_;
};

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

}  // namespace quillet::text
