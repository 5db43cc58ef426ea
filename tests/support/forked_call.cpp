/*
 * Runs parts of a test in forked children, which can signal each other through a pipe. A
 * ForkedCall forks in its constructor; wait and the destructor both reap through finished, which
 * stores the exit code and sets child_ to -1, so that a reaped id is never waited for or signalled
 * again.
 */
#include "support/forked_call.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace quillet::testing {
namespace {

constexpr auto patience = std::chrono::seconds(30);

}  // namespace

ProcessSignal::ProcessSignal() {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe");
  readFd_ = ends[0];
  writeFd_ = ends[1];
}

ProcessSignal::~ProcessSignal() {
  ::close(readFd_);
  ::close(writeFd_);
}

void ProcessSignal::raise() {
  const char byte = 1;
  // An interrupted write has written nothing and is repeated. The byte stays in the pipe until it
  // is read, so raise may come before wait.
  while (::write(writeFd_, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool ProcessSignal::wait() {
  pollfd ready{.fd = readFd_, .events = POLLIN, .revents = 0};
  const int milliseconds = static_cast<int>(std::chrono::milliseconds(patience).count());
  int polled;
  do {
    polled = ::poll(&ready, 1, milliseconds);
  } while (polled < 0 && errno == EINTR);
  char byte = 0;
  // Each successful wait takes one byte, so two waits need two raises.
  return polled == 1 && ::read(readFd_, &byte, 1) == 1;
}

ForkedCall::ForkedCall(const std::function<int()>& body) {
  child_ = ::fork();
  if (child_ < 0) throw std::runtime_error("fork");
  if (child_ == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);  // no atexit handler of the test program runs twice
  }
}

ForkedCall::~ForkedCall() {
  if (child_ < 0) return;
  ::kill(child_, SIGKILL);
  wait();
}

bool ForkedCall::finished() {
  if (child_ < 0) return true;
  int status = 0;
  if (::waitpid(child_, &status, WNOHANG) != child_) return false;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  child_ = -1;
  return true;
}

int ForkedCall::wait() {
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  while (!finished()) {
    // The kill does not end the loop: a later finished call still has to reap the child.
    if (std::chrono::steady_clock::now() > giveUp) ::kill(child_, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return exitCode_;
}

bool lockedElsewhere(const std::string& path, short type) {
  ForkedCall probe([&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 2;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    // Asked with a classic request, which a lock of either kind, open file description or
    // process, answers.
    if (::fcntl(fd, F_GETLK, &lock) != 0) return 2;
    // F_GETLK sets l_type to F_UNLCK when nothing conflicts, and otherwise describes the
    // conflicting lock.
    return lock.l_type == F_UNLCK ? 0 : 1;
  });
  return probe.wait() == 1;
}

}  // namespace quillet::testing
