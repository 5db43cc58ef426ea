#include "platform/replace_file.h"

namespace quillet::platform {

FileReplacement::FileReplacement(System& system, const std::string& path)
    : system_(system), path_(path), inPlaceContent_(&system.Memory()) {
  const std::optional<FileStatus> existing = system.Examine(path);
  if (existing && !existing->regular) {
    opened_ = true;  // whether it opens is learnt at commit, when the whole content is known
    return;
  }
  if (existing) {
    if (!system.MayWrite(existing->resolvedPath)) return;
    path_ = existing->resolvedPath;
  } else {
    path_ = system.ResolveLinks(path);
  }
  temporary_ = system.CreateTemporary(path_, existing ? std::optional(existing->permissions) : std::nullopt);
  opened_ = temporary_ != nullptr;
}

void FileReplacement::write(std::string_view bytes) {
  if (!opened_ || failed_) return;
  if (temporary_) {
    failed_ = !temporary_->Write(bytes);
  } else {
    inPlaceContent_.append(bytes);
  }
}

ReplaceOutcome FileReplacement::commit() {
  if (!opened_) return ReplaceOutcome::notOpened;
  if (temporary_) {
    if (failed_ || !temporary_->Flush() || !temporary_->RenameOver(path_)) return ReplaceOutcome::notWritten;
    return ReplaceOutcome::replaced;
  }
  const auto file = system_.OpenNew(path_);
  if (!file) return ReplaceOutcome::notOpened;
  return file->Write(inPlaceContent_) && file->Flush() ? ReplaceOutcome::replaced : ReplaceOutcome::notWritten;
}

ReplaceOutcome replaceFile(System& system, const std::string& path, std::string_view content) {
  FileReplacement replacement(system, path);
  replacement.write(content);
  return replacement.commit();
}

}  // namespace quillet::platform
