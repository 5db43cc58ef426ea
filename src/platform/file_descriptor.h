#pragma once

// A POSIX file descriptor as a resource, and the retry that every interruptible call needs.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace quillet::platform {

// Owns one file descriptor and closes it when destroyed.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

  // Closes now, so that a failure of close (which some file systems use to report a failed
  // write) can be seen. False when it fails.
  bool close() { return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_ = -1;
};

template <typename Call>
auto retryInterrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// No file has a name with a NUL byte in it; the system calls would see only the part before it.
inline bool isPossiblePath(const std::string& path) { return path.find('\0') == std::string::npos; }

}  // namespace quillet::platform
