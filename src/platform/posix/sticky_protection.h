#pragma once

// The kernel's guard of files in sticky directories that others may write, such as /tmp.

#include <sys/stat.h>

namespace quillet::platform {

// Whether the kernel would refuse this user an open of `file` with O_CREAT, which `directory`
// holds: a regular file or a pipe that belongs neither to the user nor to the directory's owner,
// in a sticky directory that anyone may write (or its group may, at level 2), under Linux's
// fs.protected_regular and fs.protected_fifos. Such a file was planted there by another user for
// this one to write. False where the system has no such guard or it is off.
bool refusedInStickyDirectory(const struct stat& directory, const struct stat& file);

}  // namespace quillet::platform
