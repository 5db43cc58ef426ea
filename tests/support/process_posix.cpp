#include "support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string_view>

// POSIX has the program declare it; only some C libraries do so in unistd.h.
extern char** environ;

namespace quillet::testing {
namespace {

constexpr unsigned nobody = 65534;

// The tester's environment without the variables that change the program's output, and with
// those of the options.
std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    if (name == "NO_COLOR" || name == "TERM" || name == "SOURCE_DATE_EPOCH") continue;
    environment.emplace_back(variable);
  }
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  return environment;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

// Sets the child's bounds before it runs the program; the alarm, like the limits, outlives exec.
bool limit(const ChildLimits& limits) {
  const auto set = [](int resource, rlim_t value) {
    const struct rlimit bound { .rlim_cur = value, .rlim_max = value };
    return ::setrlimit(resource, &bound) == 0;
  };
  if (!addressSanitizer && !set(RLIMIT_AS, limits.memoryBytes)) return false;
  if (!set(RLIMIT_FSIZE, limits.fileBytes) || !set(RLIMIT_CPU, limits.seconds)) return false;
  ::alarm(limits.seconds);
  return true;
}

[[noreturn]] void execChild(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const ProcessOptions& options, int outputFd) {
  if (options.closeStandardOutput) {
    ::close(STDOUT_FILENO);
  } else {
    ::dup2(outputFd, STDOUT_FILENO);
  }
  if (outputFd != STDOUT_FILENO) ::close(outputFd);
  if (options.detachTerminal) ::setsid();
  if (options.unprivileged && runningAsRoot()) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(127);
  }
  if (::chdir(options.workingDirectory.c_str()) != 0) ::_exit(127);
  if (options.limits && !limit(*options.limits)) ::_exit(127);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

// A copy of the program in a directory that anyone may enter: the build tree may lie below one
// that only its owner may, and then an unprivileged run could not start it.
class ReachableCopy {
 public:
  explicit ReachableCopy(const std::string& program) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-program-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    directory_ = pattern;
    // mkdtemp gives the directory mode 0700, so other users have to be let in explicitly.
    std::filesystem::permissions(directory_, std::filesystem::perms(0755));
    path_ = (directory_ / std::filesystem::path(program).filename()).string();
    std::filesystem::copy_file(program, path_);
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;
  ~ReachableCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  const std::string& path() const { return path_; }

 private:
  std::filesystem::path directory_;
  std::string path_;
};

const std::string& reachableCopy(const std::string& program) {
  // The first call makes the copy, which stays until the test program exits; later calls get the
  // same path, whatever program they name.
  static const ReachableCopy copy(program);
  return copy.path();
}

}  // namespace

const std::string& reachableByAnyone(const std::string& program) { return reachableCopy(program); }

bool runningAsRoot() { return ::geteuid() == 0; }

unsigned unprivilegedUserId() { return runningAsRoot() ? nobody : ::geteuid(); }

StartedProcess startProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options) {
  const std::string& toRun = options.unprivileged && runningAsRoot() ? reachableByAnyone(program) : program;
  const std::vector<std::string> environment = childEnvironment(options);
  // Close-on-exec, so that children started later do not hold this child's pipe open (set apart
  // from the pipe's making, which POSIX systems without pipe2 need; the tests start processes
  // from one thread).
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  for (const int end : pipeFds) ::fcntl(end, F_SETFD, FD_CLOEXEC);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    throw std::runtime_error("fork");
  }
  if (child == 0) {
    ::close(pipeFds[0]);
    execChild(toRun, arguments, environment, options, pipeFds[1]);
  }
  ::close(pipeFds[1]);
  return StartedProcess{child, pipeFds[0]};
}

void killProgram(const StartedProcess& process) { ::kill(process.processId, SIGKILL); }

ProcessResult finishProgram(StartedProcess& process) {
  ProcessResult result;
  char buffer[4096];
  // The output is drained before the wait: a child that has filled the pipe blocks until someone
  // reads, so waiting first could hang both sides.
  for (;;) {
    const ssize_t got = ::read(process.outputFd, buffer, sizeof buffer);
    if (got > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(process.outputFd);
  process.outputFd = -1;
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(process.processId, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A child ended by a signal has no exit code, and the result keeps its -1.
  if (waited == process.processId && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  process.processId = -1;
  return result;
}

}  // namespace quillet::testing
