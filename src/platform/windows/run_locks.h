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

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/handle.h"

namespace quillet::platform {

// The lock of the file at `path`, held until destroyed. Its holder is the thread that took it.
class PathLock {
 public:
  // Waits for the lock of the file that `path` names, calling `beforeWaiting` first when another
  // holds it, and `waitedLong` once it has waited about a second; nullopt when the path names no
  // disk file that opens, or the lock cannot be had.
  static std::optional<PathLock> take(const std::wstring& path, const std::function<void()>& beforeWaiting,
                                      const std::function<void()>& waitedLong);

 private:
  struct Release {
    void operator()(HANDLE mutex) const;
  };
  explicit PathLock(HANDLE mutex) : mutex_(mutex) {}
  std::unique_ptr<void, Release> mutex_;
};

// The files that the readable files of one system hold open, locked or not. A replacement of one
// of them closes their handles first, since Windows would not rename over them; the run has read
// the file whole by then (a revision file, or a prototype that is its own target).
class RunLocks {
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
