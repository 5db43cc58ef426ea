#include "platform/posix/sticky_protection.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/file_descriptor.h"

namespace quillet::platform {
namespace {

// The level that a sysctl of /proc/sys sets (0 off, 1 or 2); 0 where it cannot be read, as on a
// system that has no such guard.
int protectionLevel(const char* sysctl) {
  const FileDescriptor file(retryInterrupted([&] { return ::open(sysctl, O_RDONLY | O_CLOEXEC); }));
  char digit = '0';
  if (!file.valid() || retryInterrupted([&] { return ::read(file.get(), &digit, 1); }) != 1) return 0;
  return digit >= '0' && digit <= '9' ? digit - '0' : 0;
}

}  // namespace

bool refusedInStickyDirectory(const struct stat& directory, const struct stat& file) {
  // The cheap tests first: the sysctl is read only for a file that may be a planted one.
  if ((directory.st_mode & S_ISVTX) == 0 || file.st_uid == ::geteuid() || file.st_uid == directory.st_uid) {
    return false;
  }
  const char* sysctl = S_ISREG(file.st_mode)    ? "/proc/sys/fs/protected_regular"
                       : S_ISFIFO(file.st_mode) ? "/proc/sys/fs/protected_fifos"
                                                : nullptr;
  if (sysctl == nullptr || (directory.st_mode & (S_IWOTH | S_IWGRP)) == 0) return false;
  const int level = protectionLevel(sysctl);
  return level >= 1 && ((directory.st_mode & S_IWOTH) != 0 || level >= 2);
}

}  // namespace quillet::platform
