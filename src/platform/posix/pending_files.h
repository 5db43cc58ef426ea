#pragma once

// The pending files of the real system: new content for a file, put in place only at commit.
//
// How this system takes a replacement's steps (see platform/replacement.h). The new file is made
// unnamed in the old file's directory (O_TMPFILE) where the file system allows, and named
// otherwise, under a name fixed for the target so that what a killed run left is found and
// removed (see TemporaryFile). It is flushed (fsync; F_FULLFSYNC where there is one), and given
// the old file's owner, group, bits, ACL and extended attributes by fchown, fchmod and the xattr
// calls. It is locked as this run locks the old file, and put in place by linkat (an unnamed
// file) and renameat; for a locked revision file the two names are exchanged (renameat2 with
// RENAME_EXCHANGE) and the file swapped out is checked to be the old one, and put back when it
// is not, or where no exchange is to be had the name is looked at just before the rename.
// Signals wait from the link to the rename. The directory is flushed after it (the whole file
// system where the directory may only be searched), and the new file's descriptor then goes to
// the lock's holder.

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/posix/path_location.h"
#include "platform/posix/run_locks.h"
#include "platform/posix/temporary_file.h"
#include "platform/replacement.h"
#include "platform/system.h"

namespace quillet::platform {

struct ReplacementOptions {
  Naming naming = Naming::unnamedWherePossible;  // of the temporary files
  // Told of the moments in a temporary file's life: a test holds a run there to order it with
  // others.
  TemporaryHook atTemporary;
  StepsHook steps;  // a tester's hand in front of the steps of every replacement
};

// The locked file that a replacement must replace: the holder of its lock, and the descriptor open
// for reading it, which stays the holder's.
struct LockedTarget {
  const LockedFile* holder;
  int fd;
};

// The old file as the caller opened it before (see System::BeginReplacementOfOpened), read
// through `fd`, which `keeper` holds open.
struct OpenedOld {
  std::unique_ptr<ReadableFile> keeper;
  int fd = -1;
  struct stat status {};
};

// System::BeginReplacement of the real system: the file is found with `locate`, through
// `directories`; a regular file
// (or a name that holds nothing yet) gets a temporary file in its directory, renamed over it at
// commit, and an existing file of any other kind is written in place at commit from a spool.
// With a `locked` file (LockedFile::BeginReplacement), the path must lead to that regular file, of
// one name, at the start and again at the rename (see TemporaryFile::renameOverOnly), and the
// old content is read through the locked file's own descriptor. An `opened` old file is kept and
// read when the path still leads to that very file, and else let go. Null, with `why` set, when the
// file may not be replaced.
std::unique_ptr<PendingFile> beginReplacement(const std::string& path, RunLocks& locks, OpenDirectories& directories,
                                              const ReplacementOptions& options, Replacing how,
                                              const LockedTarget* locked, OpenedOld opened, OpenFailure& why);

}  // namespace quillet::platform
