/*
 * Flushes through syncfs on Linux and fails at once elsewhere.
 */
#include "platform/posix/file_system_flush.h"

#include <unistd.h>

#include <cerrno>

namespace quillet::platform {

bool flushFileSystem(int fd) {
#ifdef __linux__
  return ::syncfs(fd) == 0;
#else
  (void)fd;
  // No system call has set errno here.
  errno = ENOSYS;
  return false;
#endif
}

}  // namespace quillet::platform
