#include "platform/posix/run_locks.h"

#include <fcntl.h>

#include <algorithm>

namespace quillet::platform {

bool lockFile(int fd, bool exclusive, bool wait) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file, however it grows
  if (retryInterrupted([&] { return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock); }) == 0) return true;
  if (errno != EINVAL) return false;
  return retryInterrupted([&] { return ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock); }) == 0;
}

bool lockedByAnyone(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) {
    if (errno != EINVAL) return false;
    probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) != 0) return false;
  }
  return probe.l_type != F_UNLCK;
}

const RunLocks::Lock* RunLocks::find(const struct stat& file) const {
  const auto found = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& lock) {
    return lock.device == file.st_dev && lock.inode == file.st_ino;
  });
  return found == locks_.end() ? nullptr : &*found;
}

void RunLocks::hold(const void* holder, const struct stat& file, bool exclusive) {
  locks_.push_back(Lock{holder, file.st_dev, file.st_ino, exclusive});
}

void RunLocks::release(const void* holder) {
  std::erase_if(locks_, [&](const Lock& lock) { return lock.holder == holder; });
  std::erase_if(kept_, [&](const Kept& kept) { return kept.holder == holder; });
}

bool RunLocks::lockLike(const struct stat& file, int fd) const {
  const Lock* lock = find(file);
  return lock == nullptr || lockFile(fd, lock->exclusive, false);
}

void RunLocks::passOn(const struct stat& replaced, FileDescriptor& fd, const struct stat& file) {
  const Lock* lock = find(replaced);
  if (lock == nullptr) return;
  const Lock successor{lock->holder, file.st_dev, file.st_ino, lock->exclusive};
  locks_.push_back(successor);
  kept_.push_back(Kept{successor.holder, std::move(fd)});
}

}  // namespace quillet::platform
