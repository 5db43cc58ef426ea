#include "platform/posix/temporary_names.h"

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
#include <mutex>
#include <random>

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

void installHandlers() {
  for (const int signal : removingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction removal {};
    removal.sa_handler = removeRegisteredAndEnd;
    sigemptyset(&removal.sa_mask);
    ::sigaction(signal, &removal, nullptr);
  }
}

}  // namespace

std::string temporaryName() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t random = 0;
  try {
    std::random_device device;
    random = (std::uint64_t{device()} << 32) ^ device();
  } catch (const std::exception&) {
    // Without entropy (very early at boot) any varying value serves: an exclusive create retries.
    random = static_cast<std::uint64_t>(::getpid()) * 2654435761U ^ reinterpret_cast<std::uintptr_t>(&random);
  }
  std::string name = ".quillet-";
  for (int letter = 0; letter < 8; ++letter, random >>= 8) name += letters[(random & 0xff) % (sizeof letters - 1)];
  return name;
}

std::string linkNameFor(const std::string& name) {
  std::uint32_t hash = 2166136261U;  // FNV-1a: a short, fixed-length tag of the name
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  char tag[9];
  std::snprintf(tag, sizeof tag, "%08x", hash);
  return std::string(".quillet-") + tag;
}

SignalRemoval::SignalRemoval(int directoryFd, const std::string& name) {
  static std::once_flag installed;
  std::call_once(installed, installHandlers);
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

}  // namespace quillet::platform
