#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace quillet::platform {

enum class ReplaceOutcome {
  replaced,    // the file now holds the new content, whole (or already held it, see unchanged())
  notOpened,   // the file could not be opened for writing; it is as it was
  notWritten,  // writing or flushing failed; the file is as it was
};

// The new content of a file, written in pieces and put in place of the old file only by commit,
// so that a crash or a failed write at any moment leaves either the old file or the new one,
// whole, and no temporary file. A regular file is replaced by a rename in its directory: the new
// file keeps the old one's owner and group (where the user may give them), permission bits, ACL
// and extended attributes, and the old one's other hard links keep the old content. A symbolic
// link is followed only as the kernel follows it for this user: the file it points to is
// replaced (or made), and the link stays. A file that the user may not write, or that has no
// write bit for anyone, is not replaced, although its directory would allow the rename. Content
// that may be the old one can first be compared with it (match); when it is, byte for byte, the
// old file is left untouched and nothing is written. An existing path that is not a regular file
// (a device, a pipe) is written in place, with the whole content at commit. Abandoned without
// commit, the replacement leaves the old file as it was.
class FileReplacement {
 public:
  FileReplacement(System& system, const std::string& path);
  // The replacement of `locked`, which system.OpenLocked gave for `path`: see
  // System::BeginReplacementOfLocked.
  FileReplacement(System& system, const ReadableFile& locked, const std::string& path);

  // False when the file cannot be opened for writing; commit then reports notOpened.
  bool opened() const { return pending_ != nullptr; }

  // True when there is an old file that match can compare with.
  bool comparable() const { return pending_ != nullptr && pending_->HasOldContent(); }

  // Compares bytes, the next piece of the new content, with the old file, writing nothing. True
  // while all compared so far are the old file's; once false, the content must be given to write
  // from its start. The first write ends the comparing.
  bool match(std::string_view bytes);

  // True when the pieces given to match are the old file whole: commit then leaves it as it is.
  bool matchedWhole() { return comparable() && pending_->MatchedWhole(); }

  // Adds bytes to the new content. A failure is remembered and reported by commit.
  void write(std::string_view bytes);

  ReplaceOutcome commit();

  // After a commit that reported replaced: true when the old file already held the content and
  // was left as it was (same file, same modification time).
  bool unchanged() const { return unchanged_; }

 private:
  std::unique_ptr<PendingFile> pending_;  // null when the file cannot be opened for writing
  bool failed_ = false;
  bool unchanged_ = false;
};

// Replaces the file at `path` with `content`, as a FileReplacement does.
ReplaceOutcome replaceFile(System& system, const std::string& path, std::string_view content);

}  // namespace quillet::platform
