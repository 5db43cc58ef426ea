/*
 * Takes a file's identity and link count from stat, so symbolic links are followed and a dangling
 * one counts as no file. Linking, renaming and removing go through std::filesystem and either
 * return true or throw, so a test has no false to skip on.
 */
#include <sys/stat.h>

#include <stdexcept>

#include "support/files.h"

namespace quillet::testing {

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::uint64_t linkCount(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_nlink) : 0;
}

bool createSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
  return true;
}

bool renameWhileOpen(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::rename(from, to);
  return true;
}

bool removeWhileOpen(const std::filesystem::path& path) {
  // remove reports a path that names nothing by returning false, so that case is turned into an
  // exception here.
  if (!std::filesystem::remove(path)) throw std::runtime_error("nothing to remove at " + path.string());
  return true;
}

}  // namespace quillet::testing
