#pragma once

// The System of the kind of system that the program is built for.

#include "platform/posix/posix_system.h"

namespace quillet::platform {

using NativeSystem = PosixSystem;

}  // namespace quillet::platform
