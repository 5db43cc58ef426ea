#include "platform/posix/posix_system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory_resource>
#include <new>
#include <utility>

#include "platform/clock.h"
#include "platform/posix/child_process.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/path_location.h"
#include "platform/posix/system_extras.h"
#include "platform/posix/zone_file.h"

namespace quillet::platform {
namespace {

constexpr long nanosecondsPerSecond = 1'000'000'000;

FileDescriptor openFile(const std::string& path, int flags, mode_t mode = 0) {
  return FileDescriptor(retryInterrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
}

// A file open for reading: a plain one, or, through a LockedFile, a locked one.
template <typename Base>
class PosixFile : public Base {
 public:
  // `status`: what fstat told of the file as it was opened.
  PosixFile(FileDescriptor fd, RunLocks& locks, const struct stat& status)
      : fd_(std::move(fd)), locks_(locks), status_(status) {
    locks_.expectRetire(status_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  // A file that this system holds locked, opened once more (a prototype that is the revision
  // file), must not end the lock by closing.
  ~PosixFile() override { locks_.retire(std::move(fd_), status_); }

  std::optional<std::size_t> Read(char* buffer, std::size_t size) override {
    const ssize_t got = retryInterrupted([&] { return ::read(fd_.get(), buffer, size); });
    if (got < 0) return std::nullopt;
    return static_cast<std::size_t>(got);
  }

  std::optional<FileIdentity> Identity() const override {
    return FileIdentity{.device = static_cast<std::uint64_t>(status_.st_dev),
                        .index = static_cast<std::uint64_t>(status_.st_ino)};
  }

  std::optional<std::int64_t> ExamineFH() override { return status_.st_size; }

  bool Seek(std::int64_t offset) override { return ::lseek(fd_.get(), offset, SEEK_SET) == offset; }

  int fd() const { return fd_.get(); }
  const struct stat& status() const { return status_; }

 protected:
  RunLocks& locks() const { return locks_; }

 private:
  FileDescriptor fd_;
  RunLocks& locks_;
  struct stat status_;
};

using PosixReadableFile = PosixFile<ReadableFile>;

// A revision file and the locks of its run: its own, and those of the files renamed over it.
class PosixLockedFile final : public PosixFile<LockedFile> {
 public:
  PosixLockedFile(FileDescriptor fd, RunLocks& locks, const struct stat& status, LockKind kind, std::string path,
                  OpenDirectories& directories, const ReplacementOptions& options)
      : PosixFile(std::move(fd), locks, status), path_(std::move(path)), directories_(directories), options_(options) {
    locks.hold(this, status, kind);
  }
  // Every descriptor kept for the lock closes first; this file's own closes after, and ends it.
  ~PosixLockedFile() override { locks().release(this); }

  std::unique_ptr<PendingFile> BeginReplacement(Replacing how, OpenFailure& why) const override {
    const LockedTarget target{.holder = this, .fd = fd()};
    return beginReplacement(path_, locks(), directories_, options_, how, &target, {}, why);
  }

 private:
  std::string path_;
  OpenDirectories& directories_;  // the system's, as are the options, which outlive its files
  const ReplacementOptions& options_;
};

// Opens `path` without waiting for a writer of a pipe, and refuses what cannot be read to an end
// that a size foretells: a pipe or a socket would hold the run up or read as empty, and a device
// may stream without end (/dev/zero) or wait for ever (a terminal). A directory opens for
// reading but is no file to read, so it fails here, as it does opened for writing. What is left
// is a regular file, which reads the same without blocking.
// Invalid, with errno set, when it does not open: EISDIR for what is not a regular file.
FileDescriptor openForReading(const std::string& path, int access, struct stat& status) {
  if (!isPossiblePath(path)) {
    errno = ENOENT;
    return FileDescriptor();
  }
  FileDescriptor fd = openFile(path, access | O_NONBLOCK | O_NOCTTY);
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) return FileDescriptor();
  if (!S_ISREG(status.st_mode)) {
    errno = EISDIR;
    return FileDescriptor();
  }
  return fd;
}

}  // namespace

PosixSystem::PosixSystem(ReplacementOptions options) : replacementOptions_(std::move(options)) {
  std::signal(SIGPIPE, SIG_IGN);
}

PosixSystem::~PosixSystem() {
  if (ownsOutput_) ::close(outputFd_);
}

std::unique_ptr<ReadableFile> PosixSystem::Open(const std::string& path) {
  learnStandardOutput();
  struct stat status {};
  FileDescriptor fd = openForReading(path, O_RDONLY, status);
  if (!fd.valid()) return notOpened(openFailureOf(errno, path));
  return std::make_unique<PosixReadableFile>(std::move(fd), locks_, status);
}

namespace {

struct FileToLock {
  FileDescriptor fd;  // invalid, with errno set, when the file did not open
  LockKind kind;
};

// Opens the file at `path` for the lock that `mode` asks, filling `status`. An exclusive record
// lock needs a descriptor open for writing. A file that the user may not write (by the kernel's
// check, which the write-back asks too), or that has no write bit for anyone, is never written
// back and gets a shared lock.
FileToLock openToLock(const std::string& path, LockMode mode, struct stat& status) {
  if (mode == LockMode::forWriting) {
    FileDescriptor fd = openForReading(path, O_RDWR, status);
    if (fd.valid()) return {std::move(fd), hasWriteBit(status) ? LockKind::exclusive : LockKind::shared};
    if (errno != EACCES && errno != EPERM && errno != EROFS) return {FileDescriptor(), LockKind::shared};
  }
  return {openForReading(path, O_RDONLY, status), LockKind::shared};
}

}  // namespace

std::unique_ptr<LockedFile> PosixSystem::OpenLocked(const std::string& path, LockMode mode,
                                                    const LockWaitNotice& notice) {
  learnStandardOutput();
  bool told = false;  // a wait is told once, however many files it takes to lock the path's
  const LockWaitNotice tellOnce = [&](std::optional<std::int64_t> holder) {
    if (!std::exchange(told, true) && notice) notice(holder);
  };
  for (;;) {
    struct stat locked {};
    auto [fd, kind] = openToLock(path, mode, locked);
    if (!fd.valid()) return notOpened(openFailureOf(errno, path));
    if (!lockFileTellingWaits(fd.get(), kind, tellOnce)) return notOpened({FileProblem::lockUnavailable});
    // The holder before us may have renamed a new file over the path: then our lock is on a
    // file that nobody reads any more, and we must lock the new one.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) continue;  // removed while we waited: the next open says so
      return notOpened(openFailureOf(errno, path));
    }
    if (!sameFile(locked, named)) continue;
    if (isPlanted(path, locked, directories_)) return notOpened({FileProblem::plantedFile});
    return std::make_unique<PosixLockedFile>(std::move(fd), locks_, locked, kind, path, directories_,
                                             replacementOptions_);
  }
}

bool PosixSystem::NamesNothing(const std::string& path) {
  struct stat status {};
  return !isPossiblePath(path) || (::lstat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR));
}

bool PosixSystem::SameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  return isPossiblePath(first) && isPossiblePath(second) && ::stat(first.c_str(), &a) == 0 &&
         ::stat(second.c_str(), &b) == 0 && sameFile(a, b);
}

std::unique_ptr<PendingFile> PosixSystem::BeginReplacement(const std::string& path, Replacing how) {
  learnStandardOutput();
  return beginReplacement(path, locks_, directories_, replacementOptions_, how, nullptr, {}, whyNotOpened_);
}

std::unique_ptr<PendingFile> PosixSystem::BeginReplacementOfOpened(const std::string& path, Replacing how,
                                                                   std::unique_ptr<ReadableFile> opened) {
  learnStandardOutput();
  OpenedOld old;
  // Only a file that this system opened is known by its descriptor.
  if (const auto* file = dynamic_cast<const PosixReadableFile*>(opened.get())) {
    old.fd = file->fd();
    old.status = file->status();
    old.keeper = std::move(opened);
  }
  return beginReplacement(path, locks_, directories_, replacementOptions_, how, nullptr, std::move(old), whyNotOpened_);
}

void PosixSystem::learnStandardOutput() {
  if (standardOutput_ == StandardOutput::unknown) {
    standardOutput_ = ::fcntl(STDOUT_FILENO, F_GETFD) != -1 ? StandardOutput::present : StandardOutput::missing;
  }
}

std::nullptr_t PosixSystem::notOpened(OpenFailure why) {
  whyNotOpened_ = std::move(why);
  return nullptr;
}

std::optional<ProgramResult> PosixSystem::RunProgram(std::span<const std::string> arguments,
                                                     std::span<const std::string> environment) {
  learnStandardOutput();
  return runProgram(arguments, environment);
}

std::vector<std::optional<ProgramResult>> PosixSystem::RunPrograms(std::span<const ProgramCall> calls) {
  return runPrograms(calls);
}

platform::DateStamp PosixSystem::DateStamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto ticks = static_cast<std::int32_t>(now.tv_nsec / (nanosecondsPerSecond / ticksPerSecond));
  // A run without TZ, the usual one, reads the system's zone itself, at less than half the C
  // library's system calls; any other zone is the C library's to read.
  if (std::getenv("TZ") == nullptr) {
    if (const auto offset = zoneFileOffsetAt("/etc/localtime", now.tv_sec)) {
      platform::DateStamp stamp = utcDateStamp(now.tv_sec + *offset);
      stamp.tick += ticks;
      stamp.utcOffset = utcOffsetOf(stamp, now.tv_sec);
      return stamp;
    }
  }
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // A leap second reads as the last ordinary second of its minute.
  const ClockData fields{.sec = std::min(local.tm_sec, 59),
                         .min = local.tm_min,
                         .hour = local.tm_hour,
                         .mday = local.tm_mday,
                         .month = local.tm_mon + 1,
                         .year = local.tm_year + 1900};
  platform::DateStamp stamp = toDateStamp(fields, ticks);
  // From the fields, not tm_gmtoff, which POSIX does not promise.
  stamp.utcOffset = utcOffsetOf(stamp, now.tv_sec);
  return stamp;
}

std::optional<std::string> PosixSystem::Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool PosixSystem::OpenLibrary(std::string_view, int) {
  // Everything the logic needs of a system library is in the C and C++ runtimes.
  return true;
}

std::size_t PosixSystem::Write(std::string_view text) {
  if (outputFd_ < 0 && standardOutput_ == StandardOutput::unknown && !text.empty()) {
    // Nothing that the run opened can have taken the standard output's number yet: the write
    // itself tells that there is one, and only a refused write leaves it to be asked.
    if (writeAll(STDOUT_FILENO, text)) {
      standardOutput_ = StandardOutput::present;
      outputFd_ = STDOUT_FILENO;
      return text.size();
    }
    learnStandardOutput();
    if (standardOutput_ == StandardOutput::present) {
      outputFd_ = STDOUT_FILENO;
      outputLost_ = true;
      return 0;
    }
  }
  if (outputFd_ < 0) {
    learnStandardOutput();
    if (standardOutput_ == StandardOutput::present) {
      outputFd_ = STDOUT_FILENO;
    } else {
      outputFd_ = openFile("/dev/tty", O_WRONLY | O_NOCTTY).release();
      if (outputFd_ < 0) throw ConsoleUnavailable();
      ownsOutput_ = true;
    }
  }
  if (writeAll(outputFd_, text)) return text.size();
  outputLost_ = true;
  return 0;
}

std::size_t PosixSystem::WriteError(std::string_view text) { return writeAll(STDERR_FILENO, text) ? text.size() : 0; }

namespace {

// The heap for ordinary blocks. A large block (a long revision file's text, its entries, its
// name index) is mapped on its own and marked for huge pages: filling it then costs a page fault
// for every 2 MiB rather than for every 4 KiB, and a long revision file fills several such
// blocks. The mapping is not rounded up to whole huge pages, so that a huge page never reaches
// beyond the block: rounded, each block would take up to a huge page more memory than it needs.
class PosixMemory final : public std::pmr::memory_resource {
  static constexpr std::size_t largeBlock = std::size_t{4} << 20;

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes < largeBlock) {
      // Not new_delete_resource, which asks for every block by its alignment: the aligned path
      // costs several times malloc's, and the run's blocks need no more than malloc gives.
      if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes);
      return ::operator new (bytes, std::align_val_t{alignment});
    }
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    adviseLargePages(block, bytes);  // only advice: the block works without it
    return block;
  }

  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    if (bytes >= largeBlock) {
      ::munmap(block, bytes);
    } else if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete(block);
    } else {
      ::operator delete (block, std::align_val_t{alignment});
    }
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

std::pmr::memory_resource& PosixSystem::Memory() {
  static PosixMemory memory;  // holds no state: every system shares it
  return memory;
}

}  // namespace quillet::platform
