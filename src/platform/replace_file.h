#pragma once

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace quillet::platform {

enum class ReplaceOutcome {
  replaced,    // the file now holds the new content, whole
  notOpened,   // the file could not be opened for writing; it is as it was
  notWritten,  // writing or flushing failed; the file is as it was
};

// The new content of a file, written in pieces and put in place of the old file only by commit,
// so that a crash or a failed write at any moment leaves either the old file or the new one,
// whole. The content goes to a temporary file in the same directory, is flushed to disk and is
// renamed over the old file, whose permission bits it keeps. A symbolic link is followed: the file
// it points to is replaced, and the link stays. A file that the user may not write is not
// replaced, although its directory would allow the rename. An existing path that is not a regular
// file (a device, a pipe) is written in place, as opening it would, with the whole content at
// commit. Abandoned without commit, the replacement leaves the old file as it was.
class FileReplacement {
 public:
  FileReplacement(System& system, const std::string& path);

  // False when the file cannot be opened for writing; commit then reports notOpened.
  bool opened() const { return opened_; }

  // Adds bytes to the new content. A failure is remembered and reported by commit.
  void write(std::string_view bytes);

  ReplaceOutcome commit();

 private:
  System& system_;
  std::string path_;  // the file to replace, links followed
  bool opened_ = false;
  bool failed_ = false;
  std::unique_ptr<TemporaryFile> temporary_;  // null when writing in place
  std::pmr::string inPlaceContent_;
};

// Replaces the file at `path` with `content`, as a FileReplacement does.
ReplaceOutcome replaceFile(System& system, const std::string& path, std::string_view content);

}  // namespace quillet::platform
