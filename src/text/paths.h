#pragma once

// Paths taken apart as text, by the rules of the system that a path is for, so that both sets of
// rules are tested on any machine.

#include <string>
#include <string_view>

namespace quillet::text {

// POSIX separates a path's parts with '/'; Windows with '\' or '/', after a drive's letter and
// colon where the path has one.
enum class PathStyle { posix, windows };

#if defined(_WIN32)
inline constexpr PathStyle nativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle nativePathStyle = PathStyle::posix;
#endif

// The directory that holds the file at `path`, as a path that names it from where `path` is
// read: "." for a bare file name, a root with its separator ("/", "C:\"), and a drive alone
// ("C:", its current directory) for "C:name".
std::string directoryPart(std::string_view path, PathStyle style = nativePathStyle);

}  // namespace quillet::text
