#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/posix/file_descriptor.h"

extern char** environ;

namespace quillet::platform {
namespace {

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

std::string_view nameOf(std::string_view variable) { return variable.substr(0, variable.find('=')); }

// The inherited environment with `added` in place of the variables of the same names.
std::vector<std::string> environmentWith(std::span<const std::string> added) {
  std::vector<std::string> variables(added.begin(), added.end());
  for (char** inherited = environ; *inherited != nullptr; ++inherited) {
    const std::string_view variable(*inherited);
    const bool replaced = std::any_of(added.begin(), added.end(),
                                      [&](const std::string& mine) { return nameOf(mine) == nameOf(variable); });
    if (!replaced) variables.emplace_back(variable);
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

std::string readAll(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = retryInterrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (got <= 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

int exitCodeOf(pid_t child) {
  int status = 0;
  if (retryInterrupted([&] { return ::waitpid(child, &status, 0); }) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<ProgramResult> runProgram(std::span<const std::string> arguments,
                                        std::span<const std::string> environment) {
  if (arguments.empty() || !std::all_of(arguments.begin(), arguments.end(), isPossiblePath)) return std::nullopt;
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  // Neither end may outlive the spawn in another child; the child's own output is a copy.
  for (const int end : ends) ::fcntl(end, F_SETFD, FD_CLOEXEC);
  std::vector<std::string> words(arguments.begin(), arguments.end());
  std::vector<std::string> variables = environmentWith(environment);
  pid_t child = 0;
  {
    const SpawnActions actions(writeEnd.get(), readEnd.get());
    if (::posix_spawnp(&child, words.front().c_str(), actions.get(), nullptr, pointersTo(words).data(),
                       pointersTo(variables).data()) != 0) {
      return std::nullopt;
    }
  }
  writeEnd.close();  // so that the read ends when the child's output does
  std::string output = readAll(readEnd.get());
  return ProgramResult{.exitCode = exitCodeOf(child), .standardOutput = std::move(output)};
}

}  // namespace quillet::platform
