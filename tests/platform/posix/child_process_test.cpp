#include "platform/posix/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::platform {
namespace {

TEST(RunProgramTest, EachArgumentIsOneWordAndOnlyStandardOutputIsKept) {
  // The script prints its arguments between bars, the variable it was given, and what its
  // standard input held; it writes to its standard error and ends with its own code.
  const std::vector<std::string> arguments{
      "sh",
      "-c",
      R"(printf '|%s' "$@"; printf '|%s|' "$QUILLET_X"; cat; echo noise >&2; exit 3)",
      "sh",
      "two words",
      "-x",
      "$(echo no shell)",
      "*"};
  const std::vector<std::string> environment{"QUILLET_X=given"};
  const auto result = runProgram(arguments, environment);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->standardOutput, "|two words|-x|$(echo no shell)|*|given|");
  EXPECT_EQ(result->exitCode, 3);
}

TEST(RunProgramTest, AnAddedVariableReplacesTheInheritedOne) {
  const std::vector<std::string> arguments{"sh", "-c", R"(env | grep -c '^HOME=')"};
  const std::vector<std::string> environment{"HOME=/elsewhere"};
  const auto result = runProgram(arguments, environment);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->standardOutput, "1\n");
}

TEST(RunProgramTest, AProgramThatCannotBeStartedGivesNothing) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"quillet-no-such-program"}, std::vector<std::string>{"/"},
        std::vector<std::string>{std::string("sh\0x", 4)}, std::vector<std::string>{}}) {
    EXPECT_FALSE(runProgram(arguments, {})) << (arguments.empty() ? "(none)" : arguments.front());
  }
}

}  // namespace
}  // namespace quillet::platform
