#pragma once

// Test support: runs the built program as a user would, in a child process.

#include <string>
#include <vector>

namespace quillet::testing {

struct ProcessOptions {
  std::string workingDirectory = ".";
  bool closeStandardOutput = false;  // start it with its standard output closed
  bool detachTerminal = true;        // in a session of its own, so that it has no controlling terminal
  bool unprivileged = false;         // when the tests run as root, run it as the user nobody
};

struct ProcessResult {
  int exitCode = -1;   // -1 when it did not exit normally
  std::string output;  // its standard output
};

// Runs `program` with `arguments` and waits for it.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// The id that unprivileged runs get, so that files can be prepared for them.
unsigned unprivilegedUserId();
bool runningAsRoot();

}  // namespace quillet::testing
