#pragma once

// What the POSIX system does better where the system offers more than POSIX: unnamed temporary
// files, names exchanged in one step, locks of open file descriptions, spools in memory, disk write-back started early,
// extended attributes, directories opened for lookups only. The build compiles one of two
// files behind this header, chosen by feature checks: linux_extras.cpp, or plain_posix.cpp,
// which keeps every promise that POSIX alone can keep and answers "not here" for the rest.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/posix/file_descriptor.h"
#include "platform/system.h"

namespace quillet::platform {

// Opens a new file in the directory `directoryFd` that has no name, so that no crash can leave
// it behind. Invalid, with errno set, when it cannot be made; errno EOPNOTSUPP, EISDIR or
// EINVAL when the system or the file system has no such files, which calls for a named one.
FileDescriptor openUnnamedFile(int directoryFd, mode_t mode);

// Gives the unnamed file open at `fd` the name `name` in the directory `directoryFd`. False,
// with errno set, when it cannot (EEXIST when the name is taken).
bool nameUnnamedFile(int fd, int directoryFd, const std::string& name);

enum class ExchangeOutcome {
  exchanged,    // each name now names the file that the other named
  unsupported,  // the system or the file system exchanges no names: nothing changed
  failed,       // errno set; nothing changed
};

// Whether this system has exchangeNames at all (a file system may still refuse it).
bool exchangesNames();

// Exchanges the names `first` and `second` in the directory `directoryFd` in one step, both
// names existing throughout.
ExchangeOutcome exchangeNames(int directoryFd, const std::string& first, const std::string& second);

// A record lock request of `type` (F_RDLCK, F_WRLCK) for the whole file, however it grows.
inline struct flock wholeFileLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // l_start and l_len 0: from the start to any end
  return lock;
}

enum class LockKind { shared, exclusive };  // an exclusive lock needs a descriptor open for writing
enum class LockWait { wait, dontWait };
enum class LockOutcome { locked, refused, unsupported };

// Locks the whole file open at `fd` with a lock that belongs to the open file description, so
// that only closing that description ends it. `unsupported` where there are no such locks.
LockOutcome lockOpenFileDescription(int fd, LockKind kind, LockWait wait);

// Asks who holds a lock that keeps `probe` (a wholeFileLock) out of the file open at `fd`, by the
// query of open file descriptions, which sees classic locks too: then `probe` tells it (l_type
// F_UNLCK when no one does; l_pid -1 for a lock of an open file description). False where there
// are no such queries, or it cannot be learnt.
bool probeFileDescriptionLock(int fd, struct flock& probe);

// An unnamed file for content that waits to be written elsewhere: on disk in /tmp where it can
// be, in memory otherwise. Invalid when neither can be had.
FileDescriptor createSpool();

// Sets the disk to work on `length` bytes of the file open at `fd` from `offset` on, so that a
// later flush waits for less. Only a hint: nothing relies on it.
void startWriteBack(int fd, off_t offset, off_t length);

// Flushes the file open at `fd` to the disk itself, past any cache of the drive where the
// system can tell it so. False when the flush fails; a descriptor that cannot be flushed (a
// pipe, a terminal) has nothing to flush and counts as flushed.
bool flushToDisk(int fd);

// Flushes everything of the file system that holds the file open at `fd` to its disk, for a
// directory that cannot be flushed itself (open for lookups only). False when it fails or the
// system has no such call (Linux's syncfs reports write errors since 5.8).
bool flushFileSystem(int fd);

// What a new file may keep of the old one's rights, once its attributes were copied.
struct KeptRights {
  AccessAcl acl = AccessAcl::keptOrNone;
  mode_t groupBits = S_IRWXG;  // the group bits that the new file's mode may have
};

// Whether a directory gives its new files an access ACL of their own (from its default ACL), as
// far as it has been asked.
enum class InheritedAcl { unknown, none, some };

// Copies the extended attributes of `from` (the access ACL among them) that the user may set
// onto `to`, but its file capabilities, which the kernel drops on any write; and removes an access
// ACL that `to`, new in the directory open at `directory`, inherited but `from` lacks, asking the
// directory once, into `inherited`, whether it gives one. An access ACL that is not copied (the
// build without the extras copies none) is `dropped`, and the group bits that are kept are those
// of its entry for the owning group, where the system lets the ACL be read; elsewhere nothing is
// known of it.
KeptRights copyExtendedAttributes(int from, int to, int directory, InheritedAcl& inherited);

// Opens the directory `path` for lookups only, for a user who may search it but not read it.
// Invalid, with errno set, where the system cannot open a directory that way.
FileDescriptor openDirectoryForLookups(const std::string& path);

// Advises the system to back the block with large pages, where it can.
void adviseLargePages(void* block, std::size_t bytes);

// The user that the program runs as, which it never changes: read from what the kernel handed
// the program at its start, where it can be, which costs no system call.
uid_t effectiveUserId();

}  // namespace quillet::platform
