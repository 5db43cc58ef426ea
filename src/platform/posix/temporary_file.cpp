#include "platform/posix/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/posix/run_locks.h"
#include "platform/temporary_names.h"

namespace quillet::platform {
namespace {

constexpr std::size_t nameLength = 24;  // ".quillet-" and 8 random letters fit with room to spare

// One registered name. The signal handler reads it, so it holds only what a handler may touch:
// an atomic descriptor, written last, and a fixed buffer.
struct Slot {
  std::atomic<bool> taken = false;
  std::atomic<int> directory = -1;
  char name[nameLength] = {};
};

// The program's one registry of names to remove on a signal: a handler can reach nothing else.
std::array<Slot, 8> slots;

extern "C" void removeRegisteredAndEnd(int signal) {
  for (Slot& slot : slots) {
    const int directory = slot.directory.load(std::memory_order_acquire);
    if (directory >= 0) ::unlinkat(directory, slot.name, 0);
  }
  // The signal is blocked while its handler runs: it is delivered again, with its default
  // action, as soon as the handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

constexpr int removingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Called with the signals held (see SignalsHeld): a handler that was there before and is put
// back leaves no moment in which ours could run instead.
void installHandlers() {
  struct sigaction removal {};
  removal.sa_handler = removeRegisteredAndEnd;
  sigemptyset(&removal.sa_mask);
  for (const int signal : removingSignals) {
    // One call sets ours and tells what was there: a signal that the program ignores, or handles
    // itself, gets that back.
    struct sigaction previous {};
    if (::sigaction(signal, &removal, &previous) == 0 && previous.sa_handler != SIG_DFL) {
      ::sigaction(signal, &previous, nullptr);
    }
  }
}

}  // namespace

SignalRemoval::SignalRemoval(int directoryFd, const std::string& name) {
  // Once for the program, by the first registration: a static's initialisation is as safe
  // between threads as std::call_once, without the system call with which that one ends.
  [[maybe_unused]] static const bool installed = (installHandlers(), true);
  if (name.size() >= nameLength) return;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
    slots[i].directory.store(directoryFd, std::memory_order_release);
    slot_ = i;
    return;
  }
}

SignalRemoval::~SignalRemoval() {
  if (!armed()) return;
  slots[slot_].directory.store(-1, std::memory_order_release);
  slots[slot_].taken.store(false, std::memory_order_release);
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : removingSignals) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeld::~SignalsHeld() {
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  errno = error;
}

std::optional<TemporaryFile> TemporaryFile::create(int directory, const std::string& target, Modes modes, Naming naming,
                                                   const TemporaryHook& hook) {
  TemporaryFile file(directory, target, hook);
  if (naming == Naming::unnamedWherePossible) {
    file.fd_ = openUnnamedFile(directory, modes.unnamed);
    if (file.fd_.valid()) return file;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
  }
  const SignalsHeld held;
  const bool made =
      file.takeName(SignalsRemove::yes, [&](const std::string& name) { return file.makeNamed(name, modes.named); });
  if (!made || !file.lock(LockKind::exclusive)) return std::nullopt;
  return file;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : directory_(other.directory_),
      target_(std::move(other.target_)),
      hook_(other.hook_),
      fd_(std::move(other.fd_)),
      name_(std::exchange(other.name_, {})),
      removal_(std::move(other.removal_)),
      locked_(other.locked_) {}

TemporaryFile::~TemporaryFile() {
  if (!name_.empty()) ::unlinkat(directory_, name_.c_str(), 0);
}

bool TemporaryFile::lock(LockKind kind) {
  if (!locked_) locked_ = lockFile(fd_.get(), kind, LockWait::dontWait);
  return locked_;
}

// The name is live for a moment before its lock: a run that meets it then may take the file for
// a killed run's and remove it, under a lock of its own. Once this run holds the lock, the file
// is its own only while the name still holds it, which its link count tells; otherwise it is
// made again.
NameAttempt TemporaryFile::makeNamed(const std::string& name, mode_t mode) {
  fd_ = FileDescriptor(retryInterrupted(
      [&] { return ::openat(directory_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode); }));
  if (!fd_.valid()) return NameAttempt::failed;
  tell(TemporaryMoment::madeUnlocked);
  // A lock that cannot be had at all is create's failure, which removes the name.
  if (!lock(LockKind::exclusive) && !lockHeldByAnother()) return NameAttempt::made;
  const auto status = locked_ ? statusOf(fd_.get()) : std::nullopt;
  if (status && status->st_nlink == 1) return NameAttempt::made;
  fd_ = FileDescriptor();
  locked_ = false;
  return NameAttempt::leftRemoved;
}

bool TemporaryFile::link() {
  if (!name_.empty()) return true;
  return lock(LockKind::exclusive) && takeName(SignalsRemove::no, [&](const std::string& name) {
           return nameUnnamedFile(fd_.get(), directory_, name) ? NameAttempt::made : NameAttempt::failed;
         });
}

bool TemporaryFile::renameOver() {
  return linkAndRename(false, [&] {
    tell(TemporaryMoment::renaming);
    if (::renameat(directory_, name_.c_str(), directory_, target_.c_str()) != 0) return false;
    placed();
    return true;
  });
}

// Signals wait from the link to the end: one that removed this file's name while it held the
// file swapped out would remove that file.
bool TemporaryFile::renameOverOnly(const struct stat& expected) {
  return linkAndRename(exchangesNames(), [&] {
    tell(TemporaryMoment::renaming);
    switch (exchangeNames(directory_, name_, target_)) {
      case ExchangeOutcome::exchanged: break;
      case ExchangeOutcome::unsupported:
        // The moment between the look and the rename is left open here.
        if (!namesAlone(directory_, target_, expected)) return false;
        if (::renameat(directory_, name_.c_str(), directory_, target_.c_str()) != 0) return false;
        placed();
        return true;
      case ExchangeOutcome::failed: return false;
    }
    if (namesAlone(directory_, name_, expected)) {
      // A file that is not removed now is a killed run's to the next run, which removes it.
      ::unlinkat(directory_, name_.c_str(), 0);
      placed();
      return true;
    }
    // Another file was renamed over the target meanwhile: it goes back. Should that fail, it keeps
    // this file's name rather than be removed with this file.
    if (exchangeNames(directory_, name_, target_) != ExchangeOutcome::exchanged) placed();
    return false;
  });
}

// An unnamed file gets its name here, with signals held until it has none of its own again, so
// that no signal can meet it and it needs no handler: should `rename` fail, the name goes before
// they come. A named file holds them too when `hold`.
template <typename Rename>
bool TemporaryFile::linkAndRename(bool hold, Rename rename) {
  const bool unnamed = name_.empty();
  std::optional<SignalsHeld> held;
  if (unnamed || hold) held.emplace();
  if (!link()) return false;
  if (rename()) return true;
  if (unnamed && !name_.empty()) {
    const int error = errno;
    ::unlinkat(directory_, name_.c_str(), 0);
    name_.clear();
    errno = error;
  }
  return false;
}

void TemporaryFile::placed() {
  name_.clear();
  removal_.reset();
}

// A name that signals remove is registered for it before it exists, and signals wait meanwhile:
// a signal can then never come between the name and its registration, nor find registered, as
// ours, a name that turned out to be another run's (EEXIST).
template <typename Make>
bool TemporaryFile::takeName(SignalsRemove remove, Make make) {
  return makeUnderFreeName(fixedTemporaryName<char>(target_), [&](std::string& name) {
    auto removal = remove == SignalsRemove::yes ? std::make_unique<SignalRemoval>(directory_, name) : nullptr;
    const NameAttempt attempt = make(name);
    if (attempt == NameAttempt::made) {
      name_ = std::move(name);  // allocates nothing: the file is named, and must not be lost
      removal_ = std::move(removal);
      return attempt;
    }
    if (attempt != NameAttempt::failed || errno != EEXIST) return attempt;
    tell(TemporaryMoment::nameTaken);
    removal.reset();
    return removeAbandoned(name) ? NameAttempt::leftRemoved : NameAttempt::taken;
  });
}

// Opened for writing, as an exclusive lock needs: a lock that two removers could share would let
// the one remove what the other made under the name after its own removal.
bool TemporaryFile::removeAbandoned(const std::string& name) {
  const FileDescriptor left(retryInterrupted(
      [&] { return ::openat(directory_, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  const auto status = left.valid() ? statusOf(left.get()) : std::nullopt;
  if (!status || !S_ISREG(status->st_mode) || status->st_nlink != 1) return false;
  if (!lockFile(left.get(), LockKind::exclusive, LockWait::dontWait)) return false;
  return namesAlone(directory_, name, *status) && ::unlinkat(directory_, name.c_str(), 0) == 0;
}

}  // namespace quillet::platform
