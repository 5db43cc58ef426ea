#include <windows.h>

#include <system_error>

#include "platform/windows/handle.h"
#include "support/files.h"

namespace quillet::testing {
namespace {

// What the system tells of the file that `path` names, links followed; nullopt when it names none.
std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(const std::string& path) {
  const auto wide = platform::toWide(path);
  if (!wide) return std::nullopt;
  // Backup semantics, so that a directory opens too.
  const platform::Handle file(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, platform::shareAll, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
  return information;
}

}  // namespace

std::optional<FileIdentity> identityOf(const std::string& path) {
  const auto information = informationOf(path);
  if (!information) return std::nullopt;
  // The index comes in two 32-bit halves. The high one is widened before the shift, so high 1 and
  // low 2 give 4294967298.
  return FileIdentity{information->dwVolumeSerialNumber,
                      (std::uint64_t{information->nFileIndexHigh} << 32) | information->nFileIndexLow};
}

std::uint64_t linkCount(const std::string& path) {
  const auto information = informationOf(path);
  return information ? information->nNumberOfLinks : 0;
}

bool createSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  if (!error) return true;
  // These errors mean that links cannot be made here at all, which the caller learns as false; any
  // other error is thrown.
  if (error == std::errc::function_not_supported || error == std::errc::operation_not_permitted ||
      error.value() == ERROR_PRIVILEGE_NOT_HELD) {
    return false;
  }
  throw std::filesystem::filesystem_error("cannot create symlink", target, link, error);
}

bool renameWhileOpen(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (!error) return true;
  if (error == std::errc::permission_denied || error.value() == ERROR_ACCESS_DENIED ||
      error.value() == ERROR_SHARING_VIOLATION) {
    return false;
  }
  throw std::filesystem::filesystem_error("cannot rename", from, to, error);
}

// A file removed while open is only marked for removal: its name stays until it is closed.
bool removeWhileOpen(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  return !std::filesystem::exists(path);
}

}  // namespace quillet::testing
