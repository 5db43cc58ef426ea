#include "platform/posix/extended_attributes.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstddef>
#include <cstdint>

namespace quillet::platform {
namespace {

// Calls `get(buffer, size)` with ever more room until the answer fits; nullopt when it fails.
template <typename Get>
std::optional<std::vector<char>> growing(Get get) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = get(buffer.data(), buffer.size());
    if (length >= 0 && static_cast<std::size_t>(length) <= buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    if (length < 0 && errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 4);
  }
}

// The kernel's layout of an ACL in the attribute: a 4-byte version, then entries of a 2-byte tag,
// 2-byte rights (read 4, write 2, execute 1) and a 4-byte id, each little-endian.
constexpr std::size_t headerSize = 4;
constexpr std::size_t entrySize = 8;
constexpr unsigned owningGroupTag = 0x04;

unsigned littleEndian16(std::span<const char> bytes) {
  return static_cast<unsigned>(static_cast<unsigned char>(bytes[0])) |
         static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8U;
}

}  // namespace

std::optional<std::vector<char>> attributeNames(int fd) {
  return growing([&](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); });
}

std::optional<std::vector<char>> attributeValue(int fd, const std::string& name) {
  return growing([&](char* buffer, std::size_t size) { return ::fgetxattr(fd, name.c_str(), buffer, size); });
}

mode_t owningGroupRights(std::span<const char> acl) {
  for (std::size_t at = headerSize; at + entrySize <= acl.size(); at += entrySize) {
    if (littleEndian16(acl.subspan(at, 2)) == owningGroupTag) {
      return static_cast<mode_t>((littleEndian16(acl.subspan(at + 2, 2)) & 07U) << 3U);
    }
  }
  return 0;
}

}  // namespace quillet::platform
