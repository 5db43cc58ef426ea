/*
 * Holds directoryPart to a table of paths, each taken by both POSIX and Windows rules.
 */
#include "text/paths.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quillet::text {
namespace {

struct DirectoryCase {
  std::string_view path;
  std::string_view posix;
  std::string_view windows;
};

TEST(DirectoryPart, IsTheFilesOwnByEachSystemsRules) {
  // Under posix only the slash separates, so a\b\v.rev is a plain name in ".". Under windows the
  // backslash and a leading drive's colon count too: C:version.rev gives "C:", but dir\C:x gives
  // "dir". A root keeps its separator, as "/" does.
  constexpr DirectoryCase cases[] = {
      {"v.rev", ".", "."},
      {"a/b/v.rev", "a/b", "a/b"},
      {"/v.rev", "/", "/"},
      {"--dir/v.rev", "--dir", "--dir"},
      {"a\\b\\v.rev", ".", "a\\b"},
      {"C:\\proj\\version.rev", ".", "C:\\proj"},
      {"C:/proj/version.rev", "C:/proj", "C:/proj"},
      {"C:\\version.rev", ".", "C:\\"},
      {"C:version.rev", ".", "C:"},
      {"\\version.rev", ".", "\\"},
      {"\\\\server\\share\\version.rev", ".", "\\\\server\\share"},
      {"dir\\C:x", ".", "dir"},
  };
  for (const DirectoryCase& row : cases) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(directoryPart(row.path, PathStyle::posix), row.posix);
    EXPECT_EQ(directoryPart(row.path, PathStyle::windows), row.windows);
  }
}

}  // namespace
}  // namespace quillet::text
