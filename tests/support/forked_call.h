#pragma once

// Test support for POSIX: a piece of a test run in a child process of its own, as another run
// of the program would be. A classic record lock belongs to a process, so two threads of one
// process cannot stand for two runs.

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace quillet::testing {

// A one-way signal between processes made before their fork: one side raises it, the other
// waits for it.
class ProcessSignal {
 public:
  ProcessSignal();
  ~ProcessSignal();
  ProcessSignal(const ProcessSignal&) = delete;
  ProcessSignal& operator=(const ProcessSignal&) = delete;

  void raise();
  // True once raised; false when it has not been after 30 seconds (a test fails then).
  bool wait();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

// Runs `body` in a child process, started at once; the child ends with body's result as its
// exit code, and with 99 when body throws.
class ForkedCall {
 public:
  explicit ForkedCall(const std::function<int()>& body);
  // A child still running is killed and reaped, so that no test leaves one behind.
  ~ForkedCall();
  ForkedCall(const ForkedCall&) = delete;
  ForkedCall& operator=(const ForkedCall&) = delete;

  pid_t processId() const { return child_; }

  // Whether the child has ended; does not wait.
  bool finished();
  // Waits for the child, at most 30 seconds before it is killed, and returns its exit code;
  // -1 when it did not exit by itself.
  int wait();

 private:
  pid_t child_ = -1;
  int exitCode_ = -1;
};

// Whether another process would be kept out of what `path` names now by a lock that conflicts
// with one of `type` (F_WRLCK or F_RDLCK). Asked from a child process, since opening and closing
// the file here would end this process's own classic lock on it.
bool lockedElsewhere(const std::string& path, short type = F_WRLCK);

}  // namespace quillet::testing
