#include "platform/posix/path_location.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <variant>

#include "platform/posix/sticky_protection.h"
#include "platform/posix/system_extras.h"

namespace quillet::platform {
namespace {

// As many links as the kernel itself follows in one path before it reports a loop.
constexpr int maxLinks = 40;

std::pair<std::string, std::string> splitDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool isFileName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

std::optional<Location> fail(int error) {
  errno = error;
  return std::nullopt;
}

}  // namespace

namespace {

FileDescriptor openDirectory(const std::string& path) {
  FileDescriptor directory(retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (directory.valid() || errno != EACCES) return directory;
  return openDirectoryForLookups(path);
}

}  // namespace

OpenDirectory OpenDirectories::open(const std::string& path) {
  if (path != ".") return OpenDirectory(openDirectory(path));
  if (!working_.valid()) working_ = openDirectory(path);
  return working_.valid() ? OpenDirectory(working_.get(), workingFacts_) : OpenDirectory();
}

OpenFailure openFailureOf(int error, const std::string& path) {
  switch (error) {
    case ENOENT: {
      // The first directory on the way that names nothing; none when only the last part is missing.
      for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        struct stat status {};
        if (::stat(directory.c_str(), &status) != 0 && errno == ENOENT) {
          return {FileProblem::noSuchDirectory, directory};
        }
      }
      return {FileProblem::noSuchFile};
    }
    case ENOTDIR: return {FileProblem::notADirectory};
    case EACCES:
    case EPERM:
    case EROFS: return {FileProblem::permissionDenied};
    case ELOOP: return {FileProblem::linkLoop};
    case EISDIR: return {FileProblem::notRegularFile};
    default: return {};
  }
}

std::optional<std::string> readLinkAt(int directoryFd, const std::string& name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(directoryFd, name.c_str(), text.data(), text.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);  // the text may have been cut: read it again with more room
  }
}

namespace {

// What the kernel's own walk of `path` reaches, links followed; nullopt with errno set when it
// reaches nothing or refuses (a link that fs.protected_symlinks forbids, a loop).
std::optional<struct stat> followedStatus(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// What the name holds itself, a link not followed; nullopt with errno set when it holds nothing.
std::optional<struct stat> ownStatus(int directoryFd, const std::string& name) {
  struct stat status {};
  if (::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return status;
}

// Whether `file`, in the directory open at `directoryFd`, was planted there by another user.
bool isPlantedIn(int directoryFd, const struct stat& file) {
  if (file.st_uid == effectiveUserId()) return false;  // the common case, at no cost
  const auto directory = statusOf(directoryFd);
  return directory && refusedInStickyDirectory(*directory, file);
}

}  // namespace

namespace {

// Where one step of the walk leads: to the location, on to the path that a link holds, or to a
// refusal, which errno tells.
struct Refusal {};
using WalkStep = std::variant<Location, std::string, Refusal>;

// The step at `name`, a symbolic link in `directory`: followed by its text only if the kernel
// follows this very link now. A link that changed while it was looked at is looked at again.
WalkStep followLink(int directory, const std::string& directoryPath, const std::string& name, const std::string& path,
                    const struct stat& link) {
  const auto target = followedStatus(path);
  if (!target && errno != ENOENT) return Refusal{};
  // What is not a regular file is written where the kernel's walk leads, which also holds for
  // the links of /proc that have no path as text.
  if (target && !S_ISREG(target->st_mode))
    return Location{.directory = OpenDirectory(), .name = name, .existing = target};
  const auto after = ownStatus(directory, name);
  if (!after || !sameFile(*after, link) || after->st_ctime != link.st_ctime) return path;
  const auto text = readLinkAt(directory, name);
  if (!text) return Refusal{};
  if (text->empty()) {
    errno = ENOENT;
    return Refusal{};
  }
  return text->starts_with('/') ? *text : directoryPath + "/" + *text;
}

WalkStep step(const std::string& path, OpenDirectories& directories) {
  const auto [directoryPath, name] = splitDirectory(path);
  if (!isFileName(name)) {
    auto status = followedStatus(path);
    if (!status) return Refusal{};
    return Location{.directory = OpenDirectory(), .name = name, .existing = status};
  }
  // The kernel's own walk decides whether the directory part may be followed at all.
  OpenDirectory directory = directories.open(directoryPath);
  if (!directory.valid()) return Refusal{};
  const auto namedStatus = ownStatus(directory.get(), name);
  if (!namedStatus) {
    if (errno != ENOENT) return Refusal{};
    return Location{.directory = std::move(directory), .name = name, .existing = std::nullopt};
  }
  if (S_ISLNK(namedStatus->st_mode)) return followLink(directory.get(), directoryPath, name, path, *namedStatus);
  // Only a regular file is replaced in its directory; anything else is written where the
  // kernel's walk leads.
  const bool planted = isPlantedIn(directory.get(), *namedStatus);
  if (!S_ISREG(namedStatus->st_mode)) directory = OpenDirectory();
  return Location{.directory = std::move(directory), .name = name, .existing = namedStatus, .planted = planted};
}

}  // namespace

std::optional<Location> locate(const std::string& path, OpenDirectories& directories) {
  std::string current = path;
  for (int links = 0; links <= maxLinks; ++links) {
    WalkStep next = step(current, directories);
    if (auto* location = std::get_if<Location>(&next)) return std::move(*location);
    if (std::holds_alternative<Refusal>(next)) return std::nullopt;
    current = std::move(std::get<std::string>(next));
  }
  return fail(ELOOP);
}

}  // namespace quillet::platform
