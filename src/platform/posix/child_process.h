#pragma once

// Programs started from the run, as System::RunProgram describes.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/system.h"

namespace quillet::platform {

// System::RunProgram of the real system, within `limits`: posix_spawnp, in a process group of its
// own so that a kill reaches the processes that it starts, its output read through a pipe. One
// program at a time: the wait takes over SIGCHLD and the ending signals while it lasts.
std::optional<ProgramResult> runProgram(std::span<const std::string> arguments,
                                        std::span<const std::string> environment,
                                        const ProgramLimits& limits = programLimits);

// System::RunPrograms of the real system: each program as runProgram starts it, all at once, and
// waited for together. One set of programs at a time.
std::vector<std::optional<ProgramResult>> runPrograms(std::span<const ProgramCall> calls,
                                                      const ProgramLimits& limits = programLimits);

}  // namespace quillet::platform
