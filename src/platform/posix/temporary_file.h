#pragma once

// The temporary file that a replacement writes beside the file it replaces, to be renamed over
// it: unnamed where the system has such files, named otherwise, and the guard that removes a
// named one when the program is ended by a signal.

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_extras.h"
#include "platform/temporary_names.h"

namespace quillet::platform {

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

enum class Naming {
  unnamedWherePossible,  // O_TMPFILE, which no crash can leave behind; named where it is missing
  named,                 // named from the start, removed by a signal's handler
};

// The moments in a new file's life at which a test can hold a run, to order it with others.
enum class TemporaryMoment {
  madeUnlocked,  // a named file was just made under its name, and is not locked yet
  nameTaken,     // the name was found taken, with signals held (see SignalsHeld)
  renaming,      // named, just before the rename over the target (and the last look at it)
};
using TemporaryHook = std::function<void(TemporaryMoment)>;

// A new file in a directory, to take the place of the file `target` there by a rename. An
// unnamed one gets its name only just before the rename, a named one when it is made: the name
// fixed for `target` first, so that what a killed run left under it is found and removed and
// kills never pile up files, a name of chance when a live run holds that one. Every live run's
// file is locked under its name (an unnamed one before it gets it, a named one at once, made
// again should the name have been taken from it in that moment), and a file is removed as a
// killed run's only under a lock of the remover's own while the name still holds it: so no run
// removes or renames the file that another live run is writing. A named one's name a signal's
// handler removes (see SignalRemoval); an unnamed one's lives only while signals wait, which
// needs no handler. Destroyed before it is renamed, it leaves nothing behind.
class TemporaryFile {
 public:
  // The permission bits that a temporary file is made with, before the umask.
  struct Modes {
    mode_t named;    // for a file with a name, which another process could open
    mode_t unnamed;  // for a file that no other process can open
  };

  // Makes one in the directory open at `directory`, which must outlive it, as must `hook` (told of
  // the moments of its naming, when it holds a function). Nullopt, with errno set, when none can
  // be made.
  static std::optional<TemporaryFile> create(int directory, const std::string& target, Modes modes, Naming naming,
                                             const TemporaryHook& hook);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  int fd() const { return fd_.get(); }
  // Whether it has a name of its own yet: a named one from the start, an unnamed one only while
  // it is being renamed.
  bool hasOwnName() const { return !name_.empty(); }
  // For the lock's holder, which keeps the descriptor once the file is renamed (RunLocks::passOn).
  FileDescriptor& descriptor() { return fd_; }

  // Locks the file as `kind` says, once: a later call keeps the lock it has. A locked file tells
  // other runs that it is a live run's (see removeAbandoned); a lock like the old file's keeps a
  // run that opens it after the rename waiting for this one. It does not wait: no one else can
  // hold the new file yet.
  bool lock(LockKind kind);

  // Renames the file over `target`, giving an unnamed one its name first (for as short a moment as
  // two system calls; should SIGKILL strike in it, the next run that replaces the file removes
  // what it left). False, with errno set, when it cannot; a named file then keeps its name, to be
  // removed with it, and an unnamed one loses the name it was given.
  bool renameOver();

  // As renameOver, but only over `expected`, as the name `target` must still hold it, of one name:
  // the two names are exchanged where the file system can, and then the file swapped out is
  // removed, or put back when it is not `expected`; elsewhere the name is looked at just before the
  // rename. False when `target` holds another file by then.
  bool renameOverOnly(const struct stat& expected);

 private:
  TemporaryFile(int directory, const std::string& target, const TemporaryHook& hook)
      : directory_(directory), target_(target), hook_(hook) {}

  // Makes the file under `name`, locked; a NameAttempt (see makeUnderFreeName), with errno set
  // when it failed.
  NameAttempt makeNamed(const std::string& name, mode_t mode);
  // Gives an unnamed file, locked, its name; true for a named one, which has it.
  bool link();
  // Whether a signal's handler removes a name while the file holds it.
  enum class SignalsRemove { no, yes };
  // Gives the file a name by `make(name)`, which tells a NameAttempt, with errno set when it
  // failed. Called with signals held.
  template <typename Make>
  bool takeName(SignalsRemove remove, Make make);
  // Links an unnamed file and calls `rename`, which tells whether the file is in place.
  template <typename Rename>
  bool linkAndRename(bool hold, Rename rename);
  // Whether the file `name` is one that a killed run left: a regular file with no other name that
  // this run can lock, and the name still holds it under that lock. Removes it when it is.
  bool removeAbandoned(const std::string& name);
  // After renameOver or renameOverOnly: the file is in place, and no name is its own any more.
  void placed();
  void tell(TemporaryMoment moment) const {
    if (hook_) hook_(moment);
  }

  int directory_;
  std::string target_;
  const TemporaryHook& hook_;
  FileDescriptor fd_;
  std::string name_;  // while the file has a name of its own
  std::unique_ptr<SignalRemoval> removal_;
  bool locked_ = false;
};

}  // namespace quillet::platform
