#pragma once

// Names for the temporary files that a replacement makes beside the file it replaces, and the
// guard that removes a named one when the program is ended by a signal.

#include <signal.h>

#include <cstddef>
#include <string>

namespace quillet::platform {

// A short name of fixed length, hidden and unlikely to be taken, that fits beside any file:
// never derived from the name of the file it is to replace, so that it is never too long.
std::string temporaryName();

// The short hidden name that the new version of the file `name` takes for the moment between
// its link and its rename: the same for every run, so that a run killed in that moment leaves at
// most one such file, which the next replacement of the file finds and removes.
std::string linkNameFor(const std::string& name);

// While it lives, SIGINT, SIGTERM and SIGHUP remove the file `name` in the directory
// `directoryFd` before they end the program as they would have (a signal that the program
// ignores stays ignored). Normal ends remove the file through its owner; SIGKILL cannot be
// caught, which is why unnamed temporary files are preferred where the system has them.
class SignalRemoval {
 public:
  // False from armed() when every slot is taken (a handful of files are ever pending at once).
  SignalRemoval(int directoryFd, const std::string& name);
  ~SignalRemoval();
  SignalRemoval(const SignalRemoval&) = delete;
  SignalRemoval& operator=(const SignalRemoval&) = delete;

  bool armed() const { return slot_ != noSlot; }

 private:
  static constexpr std::size_t noSlot = ~std::size_t{0};
  std::size_t slot_ = noSlot;
};

// While it lives, SIGINT, SIGTERM and SIGHUP wait (in this thread): one that comes meanwhile is
// delivered when it goes. Keeps errno as it was.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_{};
};

}  // namespace quillet::platform
