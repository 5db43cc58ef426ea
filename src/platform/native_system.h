#pragma once

// The System of the kind of system that the program is built for, and the arguments that it was
// started with.

#ifdef _WIN32
#include "platform/windows/windows_system.h"
#else
#include "platform/posix/posix_system.h"
#endif

namespace quillet::platform {

#ifdef _WIN32
using NativeSystem = WindowsSystem;
using NativeOptions = WindowsOptions;
#else
using NativeSystem = PosixSystem;
using NativeOptions = ReplacementOptions;
#endif

}  // namespace quillet::platform
