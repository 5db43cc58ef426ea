#include "platform/replace_file.h"

namespace quillet::platform {
namespace {

ReplaceOutcome writeInPlace(System& system, const std::string& path, std::string_view content) {
  const auto file = system.OpenNew(path);
  if (!file) return ReplaceOutcome::notOpened;
  return file->Write(content) && file->Flush() ? ReplaceOutcome::replaced : ReplaceOutcome::notWritten;
}

}  // namespace

ReplaceOutcome replaceFile(System& system, const std::string& path, std::string_view content) {
  const std::optional<FileStatus> existing = system.Examine(path);
  if (existing && !existing->regular) return writeInPlace(system, path, content);
  if (existing && !system.MayWrite(existing->resolvedPath)) return ReplaceOutcome::notOpened;

  const std::string& finalPath = existing ? existing->resolvedPath : path;
  const std::optional<unsigned> permissions =
      existing ? std::optional<unsigned>(existing->permissions) : std::nullopt;
  const auto temporary = system.CreateTemporary(finalPath, permissions);
  if (!temporary) return ReplaceOutcome::notOpened;
  if (!temporary->Write(content) || !temporary->Flush() || !temporary->RenameOver(finalPath)) {
    return ReplaceOutcome::notWritten;
  }
  return ReplaceOutcome::replaced;
}

}  // namespace quillet::platform
