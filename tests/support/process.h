#pragma once

// Test support: runs the built program as a user would, in a child process.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet::testing {

// Bounds of a child that a fault could keep going for ever, as one that reads a device that never
// ends would: past one, the system ends it (SIGKILL, SIGXFSZ, SIGXCPU or SIGALRM), and the test
// sees a run that did not exit normally, in seconds, instead of a machine out of memory or disk.
struct ChildLimits {
  std::uint64_t memoryBytes = std::uint64_t{1} << 30;  // its address space (not under AddressSanitizer,
                                                       // whose shadow memory reserves far more)
  std::uint64_t fileBytes = std::uint64_t{64} << 20;   // each file that it writes
  unsigned seconds = 30;                               // of processor time, and on the clock
};

struct ProcessOptions {
  std::string workingDirectory = ".";
  bool closeStandardOutput = false;   // start it with its standard output closed
  bool detachTerminal = true;         // in a session of its own (POSIX) or without a console (Windows)
  bool unprivileged = false;          // when the tests run as root, run it as the user nobody (POSIX)
  std::optional<ChildLimits> limits;  // bounds of its own (POSIX); none when not given
  // Variables set for it. Those that change its output (NO_COLOR, TERM, SOURCE_DATE_EPOCH) are
  // never the tester's own: they are unset unless given here.
  std::map<std::string, std::string> environment;
};

struct ProcessResult {
  int exitCode = -1;   // -1 when it did not exit normally
  std::string output;  // its standard output
};

// A child that has been started and not yet waited for.
struct StartedProcess {
#ifdef _WIN32
  void* process = nullptr;  // its HANDLE
  void* output = nullptr;   // the HANDLE of the reading end of its standard output
#else
  int processId = -1;
  int outputFd = -1;  // the reading end of its standard output
#endif
};

// Starts `program` with `arguments` and returns at once.
StartedProcess startProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options = {});

// Ends the child at once, as nothing can catch or delay (SIGKILL, TerminateProcess); finishProgram
// still waits for it.
void killProgram(const StartedProcess& process);

// Reads the child's output to its end and waits for it to exit.
ProcessResult finishProgram(StartedProcess& process);

// Runs `program` with `arguments` and waits for it.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// Starts `count` children of `program` before it waits for any of them, so that they run at the
// same time; results in the order of starting. Each child's output must fit in a pipe's buffer
// (64 KiB), since the outputs are read one child after another.
std::vector<ProcessResult> runProgramsTogether(std::size_t count, const std::string& program,
                                               const std::vector<std::string>& arguments,
                                               const ProcessOptions& options = {});

#ifndef _WIN32
// The path of a copy of `program` that every user may run, as unprivileged runs use it (one
// program only: the program under test), for a test that hands it to another tool.
const std::string& reachableByAnyone(const std::string& program);

// The id that unprivileged runs get, so that files can be prepared for them.
unsigned unprivilegedUserId();
bool runningAsRoot();
#endif

}  // namespace quillet::testing
