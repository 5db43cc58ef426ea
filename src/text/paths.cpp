#include "text/paths.h"

namespace quillet::text {
namespace {

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// How many bytes of `path` are its drive ("C:"): 0 but on Windows.
std::size_t driveSize(std::string_view path, PathStyle style) {
  const bool drive = style == PathStyle::windows && path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0]);
  return drive ? 2 : 0;
}

}  // namespace

std::string directoryPart(std::string_view path, PathStyle style) {
  const std::size_t drive = driveSize(path, style);
  const std::size_t separator = style == PathStyle::windows ? path.find_last_of("\\/") : path.rfind('/');
  if (separator == std::string_view::npos || separator < drive) {
    return drive > 0 ? std::string(path.substr(0, drive)) : std::string(".");
  }
  // A root keeps its separator: without it, it would name the current directory (of its drive).
  return std::string(path.substr(0, separator == drive ? drive + 1 : separator));
}

}  // namespace quillet::text
