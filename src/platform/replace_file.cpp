#include "platform/replace_file.h"

namespace quillet::platform {

FileReplacement::FileReplacement(System& system, const std::string& path)
    : pending_(system.BeginReplacement(path)) {}

FileReplacement::FileReplacement(System& system, const ReadableFile& locked, const std::string& path)
    : pending_(system.BeginReplacementOfLocked(locked, path)) {}

bool FileReplacement::match(std::string_view bytes) {
  return comparable() && (bytes.empty() || pending_->Match(bytes));
}

void FileReplacement::write(std::string_view bytes) {
  if (!pending_ || failed_ || bytes.empty()) return;
  failed_ = !pending_->Write(bytes);
}

ReplaceOutcome FileReplacement::commit() {
  if (!pending_) return ReplaceOutcome::notOpened;
  if (failed_) return ReplaceOutcome::notWritten;
  switch (pending_->Commit()) {
    case CommitResult::replaced: return ReplaceOutcome::replaced;
    case CommitResult::unchanged: unchanged_ = true; return ReplaceOutcome::replaced;
    case CommitResult::notOpened: return ReplaceOutcome::notOpened;
    case CommitResult::notWritten: break;
  }
  return ReplaceOutcome::notWritten;
}

ReplaceOutcome replaceFile(System& system, const std::string& path, std::string_view content) {
  FileReplacement replacement(system, path);
  replacement.write(content);
  return replacement.commit();
}

}  // namespace quillet::platform
