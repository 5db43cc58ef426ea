#pragma once

// Programs started from the run, as System::RunProgram describes.

#include <optional>
#include <span>
#include <string>

#include "platform/system.h"

namespace quillet::platform {

// System::RunProgram of the real system: posix_spawnp, its output read through a pipe.
std::optional<ProgramResult> runProgram(std::span<const std::string> arguments,
                                        std::span<const std::string> environment);

}  // namespace quillet::platform
