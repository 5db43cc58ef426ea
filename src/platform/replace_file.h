#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace quillet::platform {

// A caller's hold on a PendingFile, which does all that its PendingFile does (see there) and
// stands in for one that did not begin: then every call does nothing and commit reports notOpened,
// so that a caller needs no second path for a file that cannot be replaced. Empty pieces are
// dropped here, so that none ends the comparing.
class FileReplacement {
 public:
  // `opened`, when given, is what Open gave for `path` (see System::BeginReplacementOfOpened).
  FileReplacement(System& system, const std::string& path, std::unique_ptr<ReadableFile> opened = nullptr);
  // The replacement of `locked`: see LockedFile::BeginReplacement.
  explicit FileReplacement(const LockedFile& locked);

  bool opened() const { return pending_ != nullptr; }
  // Why the file did not open: when it did not begin, or its commit reported notOpened.
  OpenFailure whyNotOpened() const { return opened() ? pending_->WhyNotOpened() : refused_; }
  bool comparable() const { return opened() && pending_->HasOldContent(); }
  bool match(std::string_view bytes) { return comparable() && (bytes.empty() || pending_->Match(bytes)); }
  bool matchedWhole() { return comparable() && pending_->MatchedWhole(); }
  void write(std::string_view bytes);
  ReplaceOutcome commit() { return opened() ? pending_->Commit() : ReplaceOutcome::notOpened; }
  // What became of the old file's ACL, once commit reported replaced.
  AccessAcl acl() const { return opened() ? pending_->Acl() : AccessAcl::keptOrNone; }

 private:
  std::unique_ptr<PendingFile> pending_;  // null when the file cannot be replaced
  OpenFailure refused_;                   // why, when it is null
};

// What a replacement that went through wrote: its bytes, what became of the old file's ACL, and
// whether the file was replaced or left as it was (ReplaceOutcome::unchanged).
struct WrittenFile {
  std::size_t bytes = 0;
  AccessAcl acl = AccessAcl::keptOrNone;
  ReplaceOutcome outcome = ReplaceOutcome::replaced;
};

// Replaces the file at `path` with `content`, as a FileReplacement does.
ReplaceOutcome replaceFile(System& system, const std::string& path, std::string_view content);

}  // namespace quillet::platform
