#pragma once

// Flushing a whole file system, for the rare directory that cannot be flushed by itself.

namespace quillet::platform {

// Flushes everything of the file system that holds the file open at `fd` to its disk (Linux's
// syncfs, which reports write errors since Linux 5.8). False when it fails or the system has no
// such call.
bool flushFileSystem(int fd);

}  // namespace quillet::platform
