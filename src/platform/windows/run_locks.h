#pragma once

// The locks that keep runs on one revision file apart, and the files that one system's runs hold
// open under them.
//
// Windows renames a new file over an old one only when no handle is open on the old one (the
// POSIX rename semantics of NTFS on Windows 10 1709 and later aside; Wine lacks them too). A
// LockFileEx lock needs a handle on the file, held by the holder and by every run that waits,
// and so it would keep the holder from its own replacement. The lock is therefore a named mutex
// of the revision file's full path (links followed), which a run waits for without holding the
// file open, and which the system gives up when the run ends, a killed run's included. It holds
// over the run's own rename, since the path stays the same.
//
// The mutex is the user's own: its name holds the user's SID, it is made owned by the user and
// open to the user alone, and one that is found under the name is used only when the user owns
// it. So a run elevated or not, in any session, shares it with the user's other runs, and no other
// user can hold it for them or keep them waiting: an object that another user made under the name
// makes the run fail at once, saying that the lock could not be had.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/handle.h"

namespace quillet::platform {

// Why PathLock::take gave no lock.
enum class LockRefusal {
  noDiskFile,       // the path names no disk file that opens (the system's last error tells why)
  lockUnavailable,  // the mutex cannot be made or opened, or is not the user's own
};

// The name of the mutex that locks the file that `path` names for this process's user; empty
// when the path names no disk file that opens.
std::wstring lockNameFor(const std::wstring& path);

// The lock of the file at `path`, held until destroyed. Its holder is the thread that took it.
class PathLock {
 public:
  // Waits for the lock of the file that `path` names, calling `beforeWaiting` first when another
  // holds it, and `waitedLong` once it has waited about a second. A lock that a killed holder
  // abandoned is taken over. Nullopt, with `refusal` set, when the path names no disk file that
  // opens or the lock cannot be had.
  static std::optional<PathLock> take(const std::wstring& path, const std::function<void()>& beforeWaiting,
                                      const std::function<void()>& waitedLong, LockRefusal& refusal);

 private:
  struct Release {
    void operator()(HANDLE mutex) const;
  };
  explicit PathLock(HANDLE mutex) : mutex_(mutex) {}
  std::unique_ptr<void, Release> mutex_;
};

// The handles that the readable files of one system hold open, locked or not. A replacement of one
// of them closes their handles first, since Windows would not rename over them; the run has read
// the file whole by then (a revision file, or a prototype that is its own target).
class OpenHandles {
 public:
  void hold(Handle& file, const FileIdentity& identity);
  void release(const Handle& file);
  // Closes every held handle on `file` (a file read through one reads nothing after that).
  void letGo(const FileIdentity& file);

 private:
  struct Held {
    Handle* file;
    FileIdentity identity;
  };
  std::vector<Held> held_;
};

}  // namespace quillet::platform
