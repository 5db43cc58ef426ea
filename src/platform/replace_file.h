#pragma once

#include <string>
#include <string_view>

#include "platform/system.h"

namespace quillet::platform {

enum class ReplaceOutcome {
  replaced,    // the file now holds the content, whole
  notOpened,   // the file could not be opened for writing; it is as it was
  notWritten,  // writing or flushing failed; the file is as it was, unless it is a device or pipe
};

// Puts `content` in place of the file at `path`, so that a crash or a failed write at any moment
// leaves either the old file or the new one, whole. The content goes to a temporary file in the
// same directory, is flushed to disk, and is renamed over the old file, whose permission bits it
// keeps. A symbolic link is followed: the file it points to is replaced, and the link stays.
// A file that the user may not write is not replaced, although its directory would allow the
// rename. An existing path that is not a regular file (a device, a pipe) is written in place, as
// opening it would.
ReplaceOutcome replaceFile(System& system, const std::string& path, std::string_view content);

}  // namespace quillet::platform
