#pragma once

// Finding where a path leads, as the kernel itself resolves it for this user.

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_extras.h"
#include "platform/system.h"

namespace quillet::platform {

// What a new file of this program's is born with in a directory, as the first one looked at told.
struct NewFileBirth {
  uid_t owner;
  gid_t group;
  mode_t asked;    // the permission bits that it was made with
  mode_t cleared;  // those of them that it lacked (the umask's, or the default ACL's)
};

// What is learnt of a directory once, for every new file made in it.
struct DirectoryFacts {
  InheritedAcl inheritedAcl = InheritedAcl::unknown;
  std::optional<NewFileBirth> newFile;
};

// A directory that a walk opened: the system's working directory, which OpenDirectories keeps
// with its facts and which outlives this object, or one of its own.
class OpenDirectory {
 public:
  OpenDirectory() = default;
  explicit OpenDirectory(FileDescriptor own) : own_(std::move(own)), fd_(own_.get()) {}
  OpenDirectory(int kept, DirectoryFacts& facts) : fd_(kept), keptFacts_(&facts) {}

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  DirectoryFacts& facts() { return keptFacts_ != nullptr ? *keptFacts_ : ownFacts_; }

 private:
  FileDescriptor own_;
  int fd_ = -1;
  DirectoryFacts ownFacts_;
  DirectoryFacts* keptFacts_ = nullptr;  // the working directory's
};

// How one system's walks open directories. The working directory is opened once and kept for the
// system's life: the revision file and the target lie side by side in it on most builds, and it
// is the one directory that no rename can change under a path (and the program never moves to
// another). Any other opens for its walk.
class OpenDirectories {
 public:
  // The directory at `path`, open for reading where the user may read it, so that it can be
  // flushed, and else for lookups only; invalid, with errno set, when it cannot be opened.
  OpenDirectory open(const std::string& path);

 private:
  FileDescriptor working_;  // once opened
  DirectoryFacts workingFacts_;
};

// The directory and the final name that a path leads to, symbolic links followed.
struct Location {
  // Open for reading where the user may read it, so that it can be flushed; else for lookups only.
  // Invalid for none.
  OpenDirectory directory;
  std::string name;                     // the name in it, never a symbolic link
  std::optional<struct stat> existing;  // what the name holds; nullopt when it holds nothing yet
  // The file is one that another user planted in a sticky directory for this one to write, which
  // the kernel refuses to open with O_CREAT (see refusedInStickyDirectory): not to be trusted.
  bool planted = false;
};

// Follows the links of `path` one at a time, and each only where the kernel follows it for this
// user (fs.protected_symlinks and every other check of its own included): before a link's text
// is read, the kernel must have followed that very link, to a file or to nothing. A link to a
// file not yet made leads to the name that the file will have. Nullopt, with errno set, when the
// kernel refuses a step (EACCES, ENOTDIR, ...), the path leads round in a loop (ELOOP), or a
// directory on the way is missing (ENOENT). A path whose last part is no name of a file (".",
// "..", a trailing "/") yields the existing file with no directory, when there is one.
// Directories are opened through `directories`.
std::optional<Location> locate(const std::string& path, OpenDirectories& directories);

// Whether `file`, open at `path`, is one that another user planted for this one in a sticky
// directory (Location::planted): a revision file's counters, PROTO and TARGET would be theirs to
// choose (PROTO=/etc/shadow and a target that they may read, for a root run), so it is not read
// at all.
inline bool isPlanted(const std::string& path, const struct stat& file, OpenDirectories& directories) {
  if (file.st_uid == effectiveUserId()) return false;  // the common case, at no cost
  const std::optional<Location> location = locate(path, directories);
  return location && location->planted;
}

// Why `path` did not open, told by `error` (an errno): a missing file is told apart from a missing
// directory on the way, which is named as the path spells it.
OpenFailure openFailureOf(int error, const std::string& path);

// The whole text of a symbolic link, however long. Nullopt, with errno set, when it cannot be read.
std::optional<std::string> readLinkAt(int directoryFd, const std::string& name);

}  // namespace quillet::platform
