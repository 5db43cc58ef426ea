// The extras where the system offers POSIX alone (macOS and the BSDs among them, or a Linux
// build without its extras): named temporary files, no names exchanged, classic record locks, a
// spool unlinked at once, no extended attributes copied.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/posix/system_extras.h"

#if QUILLET_HAVE_LINUX_XATTR
#include "platform/posix/extended_attributes.h"
#endif

namespace quillet::platform {

FileDescriptor openUnnamedFile(int, mode_t) {
  errno = EOPNOTSUPP;
  return FileDescriptor();
}

bool nameUnnamedFile(int, int, const std::string&) {
  errno = EOPNOTSUPP;
  return false;
}

bool exchangesNames() { return false; }

ExchangeOutcome exchangeNames(int, const std::string&, const std::string&) { return ExchangeOutcome::unsupported; }

LockOutcome lockOpenFileDescription(int, LockKind, LockWait) { return LockOutcome::unsupported; }

bool probeFileDescriptionLock(int, struct flock&) { return false; }

// Named for the moment between mkstemp and unlink only; the name is not one that a later run
// could tell from a live run's, but /tmp is cleaned by the system.
FileDescriptor createSpool() {
  std::string name = "/tmp/.quillet-spool-XXXXXX";
  FileDescriptor spool(::mkstemp(name.data()));
  if (!spool.valid()) return spool;
  ::unlink(name.c_str());
  ::fcntl(spool.get(), F_SETFD, FD_CLOEXEC);
  return spool;
}

void startWriteBack(int, off_t, off_t) {}

// fsync on macOS leaves the data in the drive's cache; F_FULLFSYNC asks the drive to write it.
// A file system that does not know the request (a network one) falls back on fsync.
bool flushToDisk(int fd) {
#if QUILLET_HAVE_F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  return ::fsync(fd) == 0 || errno == EINVAL;
}

bool flushFileSystem(int) {
  errno = ENOSYS;
  return false;
}

// No attribute is copied. Where the system has Linux's attribute calls (a Linux build without the
// other extras), the access ACL is still read, so that the mode, whose group bits hold the ACL's
// mask, gives the owning group no more than its own entry did.
KeptRights copyExtendedAttributes([[maybe_unused]] int from, int, int, InheritedAcl&) {
#if QUILLET_HAVE_LINUX_XATTR
  if (const auto acl = attributeValue(from, accessAclAttribute)) {
    return {.acl = AccessAcl::dropped, .groupBits = owningGroupRights(*acl)};
  }
#endif
  return {};
}

// O_SEARCH (POSIX 2008) where the system has it; else a directory must be readable to be used.
FileDescriptor openDirectoryForLookups([[maybe_unused]] const std::string& path) {
#ifdef O_SEARCH
  return FileDescriptor(retryInterrupted([&] { return ::open(path.c_str(), O_SEARCH | O_DIRECTORY | O_CLOEXEC); }));
#else
  errno = EACCES;
  return FileDescriptor();
#endif
}

void adviseLargePages(void*, std::size_t) {}

uid_t effectiveUserId() { return ::geteuid(); }

}  // namespace quillet::platform
