#pragma once

// Linux's extended attributes, where the system has its calls for them, in either build: the
// build with the extras copies them; the one without still reads the access ACL that it cannot
// copy, so that dropping it widens no right.

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet::platform {

// The attribute that holds a file's access ACL, beside its mode: with one, the mode's group bits
// are the ACL's mask, and the owning group has the rights of its own entry within them.
inline constexpr char accessAclAttribute[] = "system.posix_acl_access";

// The names of the extended attributes of the file open at `fd`, each ended by a NUL byte; nullopt
// when they cannot be listed.
std::optional<std::vector<char>> attributeNames(int fd);

// The value of the attribute `name` of the file open at `fd`; nullopt when it has none or it
// cannot be read.
std::optional<std::vector<char>> attributeValue(int fd, const std::string& name);

// The rights that the access ACL `acl` (the value of accessAclAttribute) gives the owning group,
// as group bits of a mode (S_IRWXG at most); 0, which widens nothing, when it holds no such entry.
mode_t owningGroupRights(std::span<const char> acl);

}  // namespace quillet::platform
