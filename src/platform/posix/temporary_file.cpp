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

std::optional<TemporaryFile> TemporaryFile::create(int directory, const std::string& target, Modes modes,
                                                   Naming naming) {
  TemporaryFile file(directory, target);
  if (naming == Naming::unnamedWherePossible) {
    file.fd_ = openUnnamedFile(directory, modes.unnamed);
    if (file.fd_.valid()) return file;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
  }
  const bool made = file.takeName([&](const std::string& name) {
    file.fd_ = FileDescriptor(retryInterrupted([&] {
      return ::openat(directory, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, modes.named);
    }));
    return file.fd_.valid();
  });
  if (!made || !file.lock(LockKind::exclusive)) return std::nullopt;
  return file;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : directory_(other.directory_),
      target_(std::move(other.target_)),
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

bool TemporaryFile::link() {
  if (!name_.empty()) return true;
  return lock(LockKind::exclusive) &&
         takeName([&](const std::string& name) { return nameUnnamedFile(fd_.get(), directory_, name); });
}

bool TemporaryFile::renameOver() {
  if (::renameat(directory_, name_.c_str(), directory_, target_.c_str()) != 0) return false;
  name_.clear();
  removal_.reset();
  return true;
}

// The name is registered for removal on a signal before it exists, and signals wait meanwhile:
// a signal can then never come between the name and its registration, nor find registered, as
// ours, a name that turned out to be another run's (EEXIST).
template <typename Make>
bool TemporaryFile::takeName(Make make) {
  return makeUnderFreeName(fixedTemporaryName<char>(target_), [&](std::string& name) {
    {
      const SignalsHeld held;
      auto removal = std::make_unique<SignalRemoval>(directory_, name);
      if (make(name)) {
        name_ = std::move(name);  // allocates nothing: the file is named, and must not be lost
        removal_ = std::move(removal);
        return NameAttempt::made;
      }
    }
    if (errno != EEXIST) return NameAttempt::failed;
    return removeAbandoned(name) ? NameAttempt::leftRemoved : NameAttempt::taken;
  });
}

bool TemporaryFile::removeAbandoned(const std::string& name) {
  const FileDescriptor left(retryInterrupted(
      [&] { return ::openat(directory_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  const auto status = left.valid() ? statusOf(left.get()) : std::nullopt;
  if (!status || !S_ISREG(status->st_mode) || status->st_nlink != 1 || lockedByAnyone(left.get())) return false;
  return ::unlinkat(directory_, name.c_str(), 0) == 0;
}

}  // namespace quillet::platform
