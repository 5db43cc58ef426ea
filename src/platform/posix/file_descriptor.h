#pragma once

// A POSIX file descriptor as a resource, and the helpers that every call on one needs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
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

// Writes all of `bytes`, however many calls the system needs. False when any of them fails.
inline bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// What the file open at `fd` is; nullopt when the system cannot say.
inline std::optional<struct stat> statusOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return status;
}

// Whether anyone at all has a write bit on the file: one that its owner made read-only for all is
// frozen, even for root, and is never written back or replaced.
inline bool hasWriteBit(const struct stat& status) { return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in the directory open at `directoryFd` names `file` (looked at itself, not
// followed), and that is the file's one name: a hard link made to it meanwhile would go on naming
// the old content.
inline bool namesAlone(int directoryFd, const std::string& name, const struct stat& file) {
  struct stat named {};
  return ::fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, file) &&
         named.st_nlink == 1;
}

// No file has a name with a NUL byte in it; the system calls would see only the part before it.
inline bool isPossiblePath(const std::string& path) { return path.find('\0') == std::string::npos; }

}  // namespace quillet::platform
