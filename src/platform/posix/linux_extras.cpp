// The extras of Linux: O_TMPFILE, linkat of a descriptor, renameat2's RENAME_EXCHANGE, OFD locks, memfd_create,
// sync_file_range, syncfs, the xattr calls, O_PATH and MADV_HUGEPAGE.

#include <fcntl.h>
#include <stdio.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/posix/extended_attributes.h"
#include "platform/posix/system_extras.h"

namespace quillet::platform {
namespace {

// File capabilities, which the kernel drops on any write to a file: new content never had them.
constexpr char capabilities[] = "security.capability";

// renameat2's flag, as the kernel defines it: musl's headers declare neither the call nor the flag.
constexpr unsigned renameExchange = 1U << 1;

// The ACL that a directory gives the files made in it.
constexpr char defaultAclAttribute[] = "system.posix_acl_default";

}  // namespace

FileDescriptor openUnnamedFile(int directoryFd, mode_t mode) {
  return FileDescriptor(
      retryInterrupted([&] { return ::openat(directoryFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); }));
}

// The kernel links a descriptor itself for its opener since Linux 6.10 (for privileged
// programs before), sparing the walk through /proc, which an older kernel needs.
bool nameUnnamedFile(int fd, int directoryFd, const std::string& name) {
  if (::linkat(fd, "", directoryFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool exchangesNames() { return true; }

// EINVAL from a file system that cannot exchange (NFS, vfat), ENOSYS from a kernel before 3.15.
ExchangeOutcome exchangeNames(int directoryFd, const std::string& first, const std::string& second) {
  // The system call itself, which every C library reaches, whether or not it wraps it.
  if (::syscall(SYS_renameat2, directoryFd, first.c_str(), directoryFd, second.c_str(), renameExchange) == 0) {
    return ExchangeOutcome::exchanged;
  }
  return errno == EINVAL || errno == ENOSYS ? ExchangeOutcome::unsupported : ExchangeOutcome::failed;
}

LockOutcome lockOpenFileDescription(int fd, LockKind kind, LockWait wait) {
  struct flock lock = wholeFileLock(kind == LockKind::exclusive ? F_WRLCK : F_RDLCK);
  const int command = wait == LockWait::wait ? F_OFD_SETLKW : F_OFD_SETLK;
  if (retryInterrupted([&] { return ::fcntl(fd, command, &lock); }) == 0) return LockOutcome::locked;
  return errno == EINVAL ? LockOutcome::unsupported : LockOutcome::refused;  // EINVAL: a kernel before 3.15
}

bool probeFileDescriptionLock(int fd, struct flock& probe) { return ::fcntl(fd, F_OFD_GETLK, &probe) == 0; }

FileDescriptor createSpool() {
  FileDescriptor spool(
      retryInterrupted([] { return ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR); }));
  if (!spool.valid()) spool = FileDescriptor(::memfd_create("quillet-spool", MFD_CLOEXEC));
  return spool;
}

void startWriteBack(int fd, off_t offset, off_t length) {
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

bool flushToDisk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

bool flushFileSystem(int fd) { return ::syncfs(fd) == 0; }

namespace {

// A directory open for lookups only cannot be asked (EBADF): then the answer stays unknown.
bool givesAcl(int directory, InheritedAcl& inherited) {
  if (inherited == InheritedAcl::unknown) {
    if (::fgetxattr(directory, defaultAclAttribute, nullptr, 0) >= 0) {
      inherited = InheritedAcl::some;
    } else if (errno == ENODATA || errno == ENOTSUP) {
      inherited = InheritedAcl::none;
    }
  }
  return inherited != InheritedAcl::none;
}

}  // namespace

KeptRights copyExtendedAttributes(int from, int to, int directory, InheritedAcl& inherited) {
  const auto names = attributeNames(from);
  KeptRights kept;
  bool hadAcl = false;
  if (names) {
    for (auto name = names->begin(); name != names->end(); name = std::find(name, names->end(), '\0') + 1) {
      const std::string key(&*name);
      if (key == capabilities) continue;
      const auto value = attributeValue(from, key);
      if (!value) continue;
      const bool copied = ::fsetxattr(to, key.c_str(), value->data(), value->size(), 0) == 0;
      if (key != accessAclAttribute) continue;
      hadAcl = true;
      if (!copied) kept = {.acl = AccessAcl::dropped, .groupBits = owningGroupRights(*value)};
    }
  }
  // An ACL that the directory's default gave the new file is not the old one's, and none is kept
  // where the old one could not be.
  if (kept.acl == AccessAcl::dropped || (!hadAcl && givesAcl(directory, inherited))) {
    ::fremovexattr(to, accessAclAttribute);
  }
  return kept;
}

FileDescriptor openDirectoryForLookups(const std::string& path) {
  return FileDescriptor(retryInterrupted([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
}

void adviseLargePages(void* block, std::size_t bytes) { ::madvise(block, bytes, MADV_HUGEPAGE); }

// A missing entry reads as 0, root, and only errno tells it apart; the caller's errno is kept.
uid_t effectiveUserId() {
  const int callersError = std::exchange(errno, 0);
  const unsigned long user = ::getauxval(AT_EUID);
  const bool known = errno == 0;
  errno = callersError;
  return known ? static_cast<uid_t>(user) : ::geteuid();
}

}  // namespace quillet::platform
