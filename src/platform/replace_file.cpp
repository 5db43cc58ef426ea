/*
 * Begins a replacement through a System or a LockedFile and keeps either the PendingFile or the
 * reason for its refusal, so that content can be passed on without a check at each call.
 */
#include "platform/replace_file.h"

namespace quillet::platform {

FileReplacement::FileReplacement(System& system, const std::string& path, std::unique_ptr<ReadableFile> opened)
    : pending_(opened ? system.BeginReplacementOfOpened(path, Replacing::forReal, std::move(opened))
                      : system.BeginReplacement(path, Replacing::forReal)) {
  // Asked at once, since the system tells only why its last failed open failed.
  if (!pending_) refused_ = system.WhyNotOpened();
}

FileReplacement::FileReplacement(const LockedFile& locked) {
  pending_ = locked.BeginReplacement(Replacing::forReal, refused_);
}

// A PendingFile remembers a failed write for its Commit.
void FileReplacement::write(std::string_view bytes) {
  if (opened() && !bytes.empty()) pending_->Write(bytes);
}

ReplaceOutcome replaceFile(System& system, const std::string& path, std::string_view content) {
  FileReplacement replacement(system, path);
  replacement.write(content);
  return replacement.commit();
}

}  // namespace quillet::platform
