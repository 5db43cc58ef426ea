#pragma once

// Record locks on whole files, and the locks that one system's runs hold.

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_extras.h"
#include "platform/system.h"

namespace quillet::platform {

// Locks the whole file open at `fd` as `kind` says, waiting for other holders or not. The lock
// belongs to the open file description (so threads with descriptors of their own exclude each
// other too); where the system has no such locks, a classic process-wide record lock is taken
// instead. False when the lock cannot be had.
bool lockFile(int fd, LockKind kind, LockWait wait);

// As lockFile waiting for other holders, but a lock that is free is taken by the one call that
// takes it without waiting; a wait is then polled for about a second, told to `notice` (with
// the holder's process id where the system tells it), and then waited out. False when the lock
// cannot be had.
bool lockFileTellingWaits(int fd, LockKind kind, const LockWaitNotice& notice);

// Whether the lockFile that just failed without waiting found the lock held by another (errno
// EAGAIN or EACCES), rather than locks that cannot be had at all.
inline bool lockHeldByAnother() { return errno == EAGAIN || errno == EACCES; }

// The locks that the locked files of one system hold. A replacement of a locked file asks here
// how the new file must be locked, and hands the locked new file's descriptor to the lock's
// holder, so that the exclusion lasts as long as the holder, across the rename.
class RunLocks {
 public:
  // `holder` holds a lock on `file`.
  void hold(const LockedFile* holder, const struct stat& file, LockKind kind);
  // `holder` lets go: every descriptor handed to it is closed, and its locks end.
  void release(const LockedFile* holder);

  // Whether `holder` holds the lock on `file`.
  bool isHeldBy(const LockedFile* holder, const struct stat& file) const {
    const Lock* lock = find(file);
    return lock != nullptr && lock->holder == holder;
  }
  // How `file` is locked here; nullopt when it is not.
  std::optional<LockKind> lockOn(const struct stat& file) const {
    const Lock* lock = find(file);
    return lock != nullptr ? std::optional(lock->kind) : std::nullopt;
  }
  // After the rename: the holder of the lock on `replaced` keeps `fd`, open on `file`, and with
  // it the lock. Does nothing when `replaced` is not locked here.
  void passOn(const struct stat& replaced, FileDescriptor& fd, const struct stat& file);
  // A descriptor of `file` has been opened, which retire will be given: when `file` is locked
  // here, room is made now for retire to keep it. Throws std::bad_alloc when there is none.
  void expectRetire(const struct stat& file);
  // Closes `fd`, open on `file`, unless a lock on `file` is held here: then the lock's holder
  // keeps it until it lets go. A classic record lock ends when its process closes any
  // descriptor of the file, so no descriptor of a locked file may close before the lock's own.
  // Allocates nothing (it runs in destructors) when expectRetire was told of `fd`.
  void retire(FileDescriptor fd, const struct stat& file) noexcept;

 private:
  struct Lock {
    const LockedFile* holder;
    dev_t device;
    ino_t inode;
    LockKind kind;
  };
  struct Kept {
    const LockedFile* holder;
    FileDescriptor fd;
  };
  const Lock* find(const struct stat& file) const;

  std::vector<Lock> locks_;
  std::vector<Kept> kept_;
  std::size_t expectedRetires_ = 0;  // room in kept_ made for them
};

}  // namespace quillet::platform
