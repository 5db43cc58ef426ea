#include "platform/posix/run_locks.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/posix/system_extras.h"

namespace quillet::platform {

bool lockFile(int fd, LockKind kind, LockWait wait) {
  switch (lockOpenFileDescription(fd, kind, wait)) {
    case LockOutcome::locked: return true;
    case LockOutcome::refused: return false;
    // Only a missing lock type leads to the classic lock; a refusal is final.
    case LockOutcome::unsupported: break;
  }
  struct flock lock = wholeFileLock(kind == LockKind::exclusive ? F_WRLCK : F_RDLCK);
  return retryInterrupted([&] { return ::fcntl(fd, wait == LockWait::wait ? F_SETLKW : F_SETLK, &lock); }) == 0;
}

namespace {

// A lock that keeps `kind` out of the file open at `fd`, as `probe` tells it; false when it
// cannot be learnt.
bool probeLock(int fd, short type, struct flock& probe) {
  probe = wholeFileLock(type);
  return probeFileDescriptionLock(fd, probe) || ::fcntl(fd, F_GETLK, &probe) == 0;
}

// The process that holds a lock keeping `kind` out, where the system tells it: a classic lock
// names its process, a lock of an open file description none.
std::optional<std::int64_t> lockHolder(int fd, LockKind kind) {
  struct flock probe {};
  if (!probeLock(fd, kind == LockKind::exclusive ? F_WRLCK : F_RDLCK, probe)) return std::nullopt;
  if (probe.l_type == F_UNLCK || probe.l_pid <= 0) return std::nullopt;
  return probe.l_pid;
}

}  // namespace

bool lockFileTellingWaits(int fd, LockKind kind, const LockWaitNotice& notice) {
  using namespace std::chrono_literals;
  if (lockFile(fd, kind, LockWait::dontWait)) return true;
  if (!lockHeldByAnother()) return false;
  // Polled, since no lock call waits for a while only; ever less often, so that a long wait
  // costs few calls.
  const auto tellAt = std::chrono::steady_clock::now() + 1s;
  for (auto pause = 1ms; std::chrono::steady_clock::now() < tellAt; pause = std::min(pause * 2, 50ms)) {
    std::this_thread::sleep_for(pause);
    if (lockFile(fd, kind, LockWait::dontWait)) return true;
    if (!lockHeldByAnother()) return false;
  }
  if (notice) notice(lockHolder(fd, kind));
  return lockFile(fd, kind, LockWait::wait);
}

const RunLocks::Lock* RunLocks::find(const struct stat& file) const {
  const auto found = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& lock) {
    return lock.device == file.st_dev && lock.inode == file.st_ino;
  });
  return found == locks_.end() ? nullptr : &*found;
}

void RunLocks::hold(const LockedFile* holder, const struct stat& file, LockKind kind) {
  locks_.push_back(Lock{holder, file.st_dev, file.st_ino, kind});
}

void RunLocks::release(const LockedFile* holder) {
  std::erase_if(locks_, [&](const Lock& lock) { return lock.holder == holder; });
  std::erase_if(kept_, [&](const Kept& kept) { return kept.holder == holder; });
}

void RunLocks::expectRetire(const struct stat& file) {
  if (find(file) == nullptr) return;
  // With 2 kept and 1 expected, this reserves room for 4. Reserving before counting leaves the
  // count unchanged if it throws.
  kept_.reserve(kept_.size() + expectedRetires_ + 1);
  ++expectedRetires_;
}

void RunLocks::retire(FileDescriptor fd, const struct stat& file) noexcept {
  const Lock* lock = find(file);
  if (lock == nullptr || expectedRetires_ == 0) return;
  --expectedRetires_;
  kept_.push_back(Kept{lock->holder, std::move(fd)});
}

void RunLocks::passOn(const struct stat& replaced, FileDescriptor& fd, const struct stat& file) {
  const Lock* lock = find(replaced);
  if (lock == nullptr) return;
  // Copied first, because the push_back below may reallocate locks_ and leave lock dangling.
  const Lock successor{lock->holder, file.st_dev, file.st_ino, lock->kind};
  locks_.push_back(successor);
  // Room of its own: the room made for the retires expected is theirs.
  kept_.reserve(kept_.size() + expectedRetires_ + 1);
  kept_.push_back(Kept{successor.holder, std::move(fd)});
}

}  // namespace quillet::platform
