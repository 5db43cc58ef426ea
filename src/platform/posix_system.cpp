/*
 * Implements the System interface on POSIX calls. The file objects it hands out own their
 * descriptors and close them when destroyed. Failures come back as nullptr, nullopt, false or 0,
 * except that output with no standard output and no terminal throws. A replacement runs through
 * CreateTemporary, Write, Flush and RenameOver in that order, and a temporary file destroyed
 * before a successful rename is unlinked. The output descriptor is chosen at the first Write and
 * kept from then on.
 */
#include "platform/posix_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/clock.h"

namespace quillet::platform {
namespace {

// Owns one file descriptor and closes it when destroyed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

  // Closes now, so that a failure of close (which some file systems use to report a failed
  // write) can be seen. False when it fails.
  bool close() { return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// Repeats a system call for as long as a signal interrupts it. The call must return a signed
// value, negative on failure; other failures reach the caller with errno intact.
template <typename Call>
auto retryInterrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

FileDescriptor openFile(const std::string& path, int flags, mode_t mode = 0) {
  return FileDescriptor(retryInterrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
}

// write may take fewer bytes than asked: of 10 bytes with 4 taken, the next round offers the
// remaining 6. Empty input succeeds without a call; on false, a part may already be written.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A descriptor that cannot be synced (a pipe, a terminal) has nothing to flush.
bool flush(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

// An inode number is unique only within its device, so both must match.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "f" gives ".", "/f" gives "/" and "/a/f" gives "/a".
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(FileDescriptor fd) : fd_(std::move(fd)) {}

  std::optional<std::size_t> Read(char* buffer, std::size_t size) override {
    const ssize_t got = retryInterrupted([&] { return ::read(fd_.get(), buffer, size); });
    if (got < 0) return std::nullopt;
    return static_cast<std::size_t>(got);
  }

  std::optional<std::int64_t> ExamineFH() override {
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
  }

 private:
  FileDescriptor fd_;
};

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(FileDescriptor fd) : fd_(std::move(fd)) {}
  bool Write(std::string_view bytes) override { return writeAll(fd_.get(), bytes); }
  bool Flush() override { return flush(fd_.get()); }

 private:
  FileDescriptor fd_;
};

class PosixTemporaryFile final : public TemporaryFile {
 public:
  PosixTemporaryFile(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;
  ~PosixTemporaryFile() override {
    // Runs also after a failed RenameOver, so that no abandoned file stays beside the target.
    if (!renamed_) ::unlink(path_.c_str());
  }

  bool Write(std::string_view bytes) override { return writeAll(fd_.get(), bytes); }
  bool Flush() override { return flush(fd_.get()); }
  bool setPermissions(unsigned permissions) { return ::fchmod(fd_.get(), permissions) == 0; }

  bool RenameOver(const std::string& path) override {
    // Closing first lets a late write error stop the rename and leave the target as it was. The
    // descriptor is gone afterwards, even on false, so nothing more can be written.
    if (!fd_.close() || ::rename(path_.c_str(), path.c_str()) != 0) return false;
    renamed_ = true;
    return true;
  }

 private:
  FileDescriptor fd_;
  std::string path_;
  bool renamed_ = false;
};

// The name lies in the target's own directory because rename cannot cross file systems. For "d/f",
// process 12, 500 nanoseconds and attempt 1 it is "d/.f.12.501.tmp"; the attempt shifts the number
// even if the clock stands still.
std::string temporaryName(const std::string& path, unsigned attempt) {
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return directoryOf(path) + "/." + base + "." + std::to_string(::getpid()) + "." +
         std::to_string(now.tv_nsec + attempt) + ".tmp";
}

}  // namespace

PosixSystem::PosixSystem() : hasStandardOutput_(::fcntl(STDOUT_FILENO, F_GETFD) != -1) {
  std::signal(SIGPIPE, SIG_IGN);
}

PosixSystem::~PosixSystem() {
  if (ownsOutput_) ::close(outputFd_);
}

std::unique_ptr<ReadableFile> PosixSystem::Open(const std::string& path) {
  FileDescriptor fd = openFile(path, O_RDONLY);
  if (!fd.valid()) return nullptr;
  return std::make_unique<PosixReadableFile>(std::move(fd));
}

// The lock belongs to the open file, so the returned object holds it until destroyed. A lock on a
// replaced file is dropped when fd closes at the end of the round, before the path is opened
// again.
std::unique_ptr<ReadableFile> PosixSystem::OpenLocked(const std::string& path) {
  for (;;) {
    FileDescriptor fd = openFile(path, O_RDONLY);
    if (!fd.valid()) return nullptr;
    if (retryInterrupted([&] { return ::flock(fd.get(), LOCK_EX); }) != 0) return nullptr;
    // The holder before us may have renamed a new file over the path: then our lock is on a
    // file that nobody reads any more, and we must lock the new one.
    struct stat locked {}, named {};
    if (::fstat(fd.get(), &locked) != 0) return nullptr;
    if (::stat(path.c_str(), &named) == 0 && sameFile(locked, named)) {
      return std::make_unique<PosixReadableFile>(std::move(fd));
    }
  }
}

// An existing file is emptied, not refused, since O_EXCL is not given.
std::unique_ptr<WritableFile> PosixSystem::OpenNew(const std::string& path) {
  FileDescriptor fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd.valid()) return nullptr;
  return std::make_unique<PosixWritableFile>(std::move(fd));
}

std::unique_ptr<TemporaryFile> PosixSystem::CreateTemporary(const std::string& path,
                                                            std::optional<unsigned> permissions) {
  constexpr unsigned attempts = 100;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    std::string name = temporaryName(path, attempt);
    // O_EXCL refuses a name already taken, even by a dangling link. With permissions to set, the
    // file starts as 0600 so that other users cannot open it before they are applied; otherwise
    // the umask trims 0666.
    FileDescriptor fd = openFile(name, O_WRONLY | O_CREAT | O_EXCL, permissions ? 0600 : 0666);
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    auto file = std::make_unique<PosixTemporaryFile>(std::move(fd), std::move(name));
    // fchmod is not trimmed by the umask. On failure the file's destructor removes it.
    if (permissions && !file->setPermissions(*permissions)) return nullptr;
    return file;
  }
  return nullptr;
}

std::optional<FileStatus> PosixSystem::Examine(const std::string& path) {
  // stat follows every kind of link, also those of /proc/self/fd that name a pipe and that
  // realpath cannot resolve; only a regular file needs its resolved path.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  FileStatus file{.resolvedPath = path,
                  .regular = S_ISREG(status.st_mode),
                  .permissions = static_cast<unsigned>(status.st_mode & 07777)};
  char resolved[PATH_MAX];
  if (file.regular && ::realpath(path.c_str(), resolved) != nullptr) file.resolvedPath = resolved;
  return file;
}

// Also follows a link whose target does not exist, which realpath would refuse: lstat then fails
// on the target and its path is returned. After 40 links the result may still be a link.
std::string PosixSystem::ResolveLinks(const std::string& path) {
  // As many links as the system itself follows before it gives up on a loop.
  constexpr int maxLinks = 40;
  std::string current = path;
  for (int links = 0; links < maxLinks; ++links) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return current;
    target.resize(static_cast<std::size_t>(length));
    // A relative target counts from the link's own directory: "/a/l" pointing to "../b" becomes
    // "/a/../b".
    current = target.starts_with('/') ? target : directoryOf(current) + "/" + target;
  }
  return current;
}

// AT_EACCESS asks for the effective user and group, as opening the file would; without it the real
// ones are asked for.
bool PosixSystem::MayWrite(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// tm counts months from 0 and years from 1900, so its month 0 and year 124 become 1 and 2024.
platform::DateStamp PosixSystem::DateStamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // A leap second reads as the last ordinary second of its minute.
  const ClockData fields{.sec = std::min(local.tm_sec, 59),
                         .min = local.tm_min,
                         .hour = local.tm_hour,
                         .mday = local.tm_mday,
                         .month = local.tm_mon + 1,
                         .year = local.tm_year + 1900};
  // The divisor is the length of one tick in nanoseconds, so a started tick is not counted.
  return toDateStamp(fields, static_cast<std::int32_t>(now.tv_nsec / (1'000'000'000 / ticksPerSecond)));
}

std::optional<std::string> PosixSystem::Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool PosixSystem::OpenLibrary(std::string_view, int) {
  // Everything the logic needs of a system library is in the C and C++ runtimes.
  return true;
}

// Reports all or nothing: 0 also when part of the text went out before a failure.
std::size_t PosixSystem::Write(std::string_view text) {
  if (outputFd_ < 0) {
    if (hasStandardOutput_) {
      outputFd_ = STDOUT_FILENO;
    } else {
      outputFd_ = openFile("/dev/tty", O_WRONLY | O_NOCTTY).release();
      // outputFd_ is still negative here, so a later Write tries the terminal again.
      if (outputFd_ < 0) throw ConsoleUnavailable();
      ownsOutput_ = true;
    }
  }
  return writeAll(outputFd_, text) ? text.size() : 0;
}

std::pmr::memory_resource& PosixSystem::Memory() { return *std::pmr::new_delete_resource(); }

}  // namespace quillet::platform
