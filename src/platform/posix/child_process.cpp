#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <deque>
#include <utility>
#include <vector>

#include "platform/posix/file_descriptor.h"

extern char** environ;

namespace quillet::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The actions that give the child its standard streams, released when the spawn is done.
class SpawnActions {
 public:
  explicit SpawnActions(int outputFd, int readEnd) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclose(&actions_, readEnd);
  }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// The child's start: every signal at its default action and none blocked, whatever this program
// ignores (SIGPIPE) or holds while it waits; and a process group of its own, which a kill ends
// whole, hooks and filters included.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t every;
    sigfillset(&every);
    sigdelset(&every, SIGKILL);  // no action of theirs can be set
    sigdelset(&every, SIGSTOP);
    ::posix_spawnattr_setsigdefault(&attributes_, &every);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

std::string_view nameOf(std::string_view variable) { return variable.substr(0, variable.find('=')); }

// The inherited environment changed by `changes`: a "NAME=VALUE" in place of the variable of that
// name, a bare "NAME" removing it.
std::vector<std::string> environmentWith(std::span<const std::string> changes) {
  std::vector<std::string> variables;
  std::ranges::copy_if(changes, std::back_inserter(variables),
                       [](const std::string& change) { return change.find('=') != std::string::npos; });
  for (char** inherited = environ; *inherited != nullptr; ++inherited) {
    const std::string_view variable(*inherited);
    const bool changed =
        std::ranges::any_of(changes, [&](const std::string& change) { return nameOf(change) == nameOf(variable); });
    if (!changed) variables.emplace_back(variable);
  }
  return variables;
}

// The C form of `words`: pointers into them, ended by a null pointer.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// SIGCHLD, and the signals that end a run: one of those that comes while a child runs ends the
// child first.
constexpr std::array<int, 4> watchedSignals{SIGCHLD, SIGINT, SIGTERM, SIGHUP};

// The ending signal that came while a child ran, 0 while none did: a handler reaches nothing but
// a static, and one child runs at a time.
volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void noteSignal(int signal) {
  if (signal != SIGCHLD) caughtSignal = signal;
}

// While it lives, SIGCHLD and the ending signals are held, but in wait, where they only wake it.
// When it goes, their own actions are back, and an ending signal that came is delivered to its
// own action: the run ends as it would have, only after its child.
class SignalWatch {
 public:
  SignalWatch() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : watchedSignals) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    caughtSignal = 0;
    waking_ = before_;
    struct sigaction noting {};
    noting.sa_handler = noteSignal;
    sigemptyset(&noting.sa_mask);
    for (std::size_t i = 0; i < watchedSignals.size(); ++i) {
      ::sigaction(watchedSignals[i], &noting, &previous_[i]);
      // An ending signal that the run ignores stays ignored. SIGCHLD is caught even so: ignored,
      // it would leave no child to reap.
      if (watchedSignals[i] != SIGCHLD && previous_[i].sa_handler == SIG_IGN) {
        ::sigaction(watchedSignals[i], &previous_[i], nullptr);
      }
      sigdelset(&waking_, watchedSignals[i]);
    }
  }
  ~SignalWatch() {
    for (std::size_t i = 0; i < watchedSignals.size(); ++i) ::sigaction(watchedSignals[i], &previous_[i], nullptr);
    if (caughtSignal != 0) ::raise(caughtSignal);  // still held, so delivered as the mask is put back
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  bool caught() const { return caughtSignal != 0; }

  // Waits until one of `fds` can be read, a watched signal comes or `timeout` passes.
  void wait(std::span<const int> fds, Clock::duration timeout) const {
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    for (const int fd : fds) {
      FD_SET(fd, &readable);
      highest = std::max(highest, fd);
    }
    const auto seconds = std::chrono::floor<std::chrono::seconds>(timeout);
    const timespec limit{.tv_sec = static_cast<time_t>(seconds.count()),
                         .tv_nsec = static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
    ::pselect(highest + 1, highest >= 0 ? &readable : nullptr, nullptr, nullptr, &limit, &waking_);
  }

 private:
  sigset_t before_{};
  sigset_t waking_{};  // the mask while it waits
  std::array<struct sigaction, watchedSignals.size()> previous_{};
};

// A started child, and the process group that it leads. One that was not reaped is killed and
// reaped when this goes, so that no path out of the wait leaves it running.
class Child {
 public:
  explicit Child(pid_t id) : id_(id) {}
  ~Child() { kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit code (-1 after a signal) once it has ended; does not wait.
  std::optional<int> exitCode() {
    if (!exitCode_) reap(WNOHANG);
    return exitCode_;
  }

  // Kills the whole group, when the child still runs, and reaps it.
  void kill() {
    if (exitCode_) return;
    ::kill(-id_, SIGKILL);
    reap(0);
  }

 private:
  void reap(int options) {
    int status = 0;
    const pid_t reaped = retryInterrupted([&] { return ::waitpid(id_, &status, options); });
    if (reaped == id_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (reaped < 0) {
      exitCode_ = -1;  // no child left to wait for
    }
  }

  pid_t id_;
  std::optional<int> exitCode_;
};

enum class Stream { open, ended };

// Appends what the non-blocking `fd` holds now to `text`, stopping once it passes `limit`.
Stream readAvailable(int fd, std::string& text, std::size_t limit) {
  std::array<char, 16 * 1024> buffer{};
  while (text.size() <= limit) {
    const ssize_t got = retryInterrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return Stream::ended;
    if (got < 0) return Stream::open;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return Stream::open;
}

// A started program, the read end of its output, and what it gave so far.
struct Started {
  Started(pid_t id, FileDescriptor readEnd) : child(id), output(std::move(readEnd)) {}

  Child child;
  FileDescriptor output;
  Stream stream = Stream::open;
  ProgramResult result;
  bool decided = false;  // it ended, or was ended: result is final

  // Ends it for `end`, with what it printed up to the output limit.
  void end(ProgramEnd end, const ProgramLimits& limits) {
    child.kill();
    result.end = end;
    result.exitCode = -1;
    result.standardOutput.resize(std::min(result.standardOutput.size(), limits.output));
    decided = true;
  }

  // Reads what it printed so far, and decides it once it has ended or printed too much. What it
  // wrote before it ended is read whole; a process that it left holding the pipe is not waited for.
  void look(const ProgramLimits& limits) {
    const std::optional<int> exitCode = child.exitCode();
    if (stream == Stream::open) stream = readAvailable(output.get(), result.standardOutput, limits.output);
    if (result.standardOutput.size() > limits.output) return end(ProgramEnd::overflowed, limits);
    if (exitCode) {
      result.exitCode = *exitCode;
      decided = true;
    }
  }
};

// Starts the program of `call` with its standard output into a new pipe, whose read end it gives
// with the process; nullopt when the program did not start.
std::optional<std::pair<pid_t, FileDescriptor>> spawn(const ProgramCall& call) {
  if (call.arguments.empty() || !std::all_of(call.arguments.begin(), call.arguments.end(), isPossiblePath)) {
    return std::nullopt;
  }
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  if (readEnd.get() >= FD_SETSIZE) return std::nullopt;  // beyond what the wait can watch
  // Neither end may outlive the spawn in another child; the child's own output is a copy.
  for (const int end : ends) ::fcntl(end, F_SETFD, FD_CLOEXEC);
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
  std::vector<std::string> words(call.arguments.begin(), call.arguments.end());
  std::vector<std::string> variables = environmentWith(call.environment);
  const SpawnActions actions(writeEnd.get(), readEnd.get());
  const SpawnAttributes attributes;
  pid_t id = 0;
  if (::posix_spawnp(&id, words.front().c_str(), actions.get(), attributes.get(), pointersTo(words).data(),
                     pointersTo(variables).data()) != 0) {
    return std::nullopt;
  }
  return std::pair{id, std::move(readEnd)};  // the write end closes, so that the output ends when the child's does
}

// Reads the programs' output until each has ended, or met a limit, or an ending signal came.
void awaitAll(std::deque<Started>& started, const SignalWatch& watch, const ProgramLimits& limits) {
  const Clock::time_point deadline = Clock::now() + limits.time;
  const auto endAll = [&](ProgramEnd end) {
    for (Started& program : started) {
      if (!program.decided) program.end(end, limits);
    }
  };
  std::vector<int> readable;
  for (;;) {
    readable.clear();
    for (Started& program : started) {
      if (!program.decided) program.look(limits);
      if (!program.decided && program.stream == Stream::open) readable.push_back(program.output.get());
    }
    if (std::ranges::all_of(started, &Started::decided)) return;
    if (watch.caught()) return endAll(ProgramEnd::interrupted);
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return endAll(ProgramEnd::overran);
    watch.wait(readable, left);
  }
}

}  // namespace

std::optional<ProgramResult> runProgram(std::span<const std::string> arguments,
                                        std::span<const std::string> environment, const ProgramLimits& limits) {
  const ProgramCall call{.arguments = arguments, .environment = environment};
  return std::move(runPrograms({&call, 1}, limits).front());
}

std::vector<std::optional<ProgramResult>> runPrograms(std::span<const ProgramCall> calls, const ProgramLimits& limits) {
  std::vector<std::optional<ProgramResult>> results(calls.size());
  const SignalWatch watch;      // from before the spawns, so that no signal falls between them and the wait
  std::deque<Started> started;  // in place: a started child never moves
  std::vector<std::size_t> callOf;
  callOf.reserve(calls.size());  // so that only the record of a started child can fail to be made
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto spawned = spawn(calls[i]);
    if (!spawned) continue;
    try {
      started.emplace_back(spawned->first, std::move(spawned->second));
    } catch (...) {
      const Child unrecorded(spawned->first);  // killed and reaped all the same
      throw;
    }
    callOf.push_back(i);
  }
  awaitAll(started, watch, limits);
  for (std::size_t i = 0; i < started.size(); ++i) results[callOf[i]] = std::move(started[i].result);
  return results;
}

}  // namespace quillet::platform
