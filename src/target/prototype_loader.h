#pragma once

#include <memory_resource>
#include <string>

#include "platform/system.h"

namespace quillet {

// Loads the prototype file at `path` whole. Throws Failure OPRO when it does not open, SPRO when
// its size is 0 or cannot be learnt, RPRO when a read fails or fewer bytes than its size arrive,
// and std::bad_alloc when memory is exhausted.
std::pmr::string loadPrototype(platform::System& system, const std::string& path);

}  // namespace quillet
