#pragma once

#include <memory_resource>
#include <optional>
#include <string>

#include "platform/system.h"

namespace quillet::platform {

// Reads an open file from where it stands to its end. Nullopt when a read fails: a file read in
// part must not pass for the whole. Throws std::bad_alloc when memory is exhausted.
std::optional<std::pmr::string> readToEnd(ReadableFile& file, std::pmr::memory_resource& memory);

}  // namespace quillet::platform
