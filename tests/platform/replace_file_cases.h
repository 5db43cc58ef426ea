#pragma once

// What the tests of replacing a file share, on every system: the contents, the names of the
// outcomes, and a fixture with a test system and a scratch directory.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/replace_file.h"
#include "support/files.h"
#include "support/test_system.h"

namespace quillet::platform {

// Bytes that a text-mode copy or a cut at a 0 byte would change.
inline const std::string oldContent = std::string("VERSION=1\r\nREVISION=4\n") + '\0' + "BUILD=77\n";
inline const std::string newContent = "VERSION=1\nREVISION=4\nBUILD=78\n";

inline std::string outcomeName(ReplaceOutcome outcome) {
  switch (outcome) {
    case ReplaceOutcome::replaced: return "replaced";
    case ReplaceOutcome::unchanged: return "unchanged";
    case ReplaceOutcome::notOpened: return "notOpened";
    case ReplaceOutcome::notWritten: return "notWritten";
  }
  return "?";
}

class ReplaceFile : public ::testing::Test {
 protected:
  ReplaceOutcome replace(const std::string& path, std::string_view content = newContent) {
    return replaceFile(system, path, content);
  }

  testing::TestSystem system;
  testing::ScratchDirectory scratch;
};

}  // namespace quillet::platform
