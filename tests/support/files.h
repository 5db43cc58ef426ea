#pragma once

// Test support: a scratch directory, and files written, read and looked at without the program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quillet::testing {

// A fresh directory, removed with everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the directory, as the program is given paths.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void writeFile(const std::string& path, std::string_view content);
// The names in a directory: a temporary file left behind shows here.
std::set<std::string> filesIn(const std::filesystem::path& directory);

// The file's content; nullopt when it does not exist.
std::optional<std::string> readFile(const std::string& path);

// Which file a path names now: its device (a volume on Windows) and its number there.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Nullopt when the path names no file.
std::optional<FileIdentity> identityOf(const std::string& path);
// How many names the file has; 0 when the path names no file.
std::uint64_t linkCount(const std::string& path);

// Makes `link` a symbolic link to `target`. False only where the system makes no links for this
// user (Wine has none; Windows needs Developer Mode or the privilege): a test skips then, saying
// noSymbolicLinks. Throws as std::filesystem does for any other failure.
bool createSymlink(const std::filesystem::path& target, const std::filesystem::path& link);
inline constexpr const char* noSymbolicLinks =
    "this system makes no symbolic links for this user (Wine has none; Windows needs Developer Mode)";

// Renames `from` to `to`, over what `to` names, while a run holds one of them open, as another
// program would behind its back; removes `path` so. False only where the system does neither to
// a file that is open, nor renames over one, until it is closed (Wine; Windows without POSIX
// semantics): a test skips then, saying openFilesStayPut. Throws as std::filesystem does for any
// other failure.
bool renameWhileOpen(const std::filesystem::path& from, const std::filesystem::path& to);
bool removeWhileOpen(const std::filesystem::path& path);
inline constexpr const char* openFilesStayPut =
    "this system renames or removes no open file, and renames none over one, until it is closed "
    "(Wine; Windows without POSIX semantics)";

}  // namespace quillet::testing
