#include "support/process.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace quillet::testing {
namespace {

constexpr unsigned nobody = 65534;

[[noreturn]] void execChild(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options, int outputFd) {
  if (options.closeStandardOutput) {
    ::close(STDOUT_FILENO);
  } else {
    ::dup2(outputFd, STDOUT_FILENO);
  }
  ::close(outputFd);
  if (options.detachTerminal) ::setsid();
  if (options.unprivileged && runningAsRoot()) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(127);
  }
  if (::chdir(options.workingDirectory.c_str()) != 0) ::_exit(127);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

bool runningAsRoot() { return ::geteuid() == 0; }

unsigned unprivilegedUserId() { return runningAsRoot() ? nobody : ::geteuid(); }

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(pipeFds[0]);
    execChild(program, arguments, options, pipeFds[1]);
  }
  ::close(pipeFds[1]);
  ProcessResult result;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace quillet::testing
