#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/system.h"

namespace quillet::platform {

// System::RunProgram of the real system: CreateProcessW, which finds the program as Windows
// finds one (the program's directory, the current one, the system's, then the PATH; ".exe"
// added to a name without an extension), with each argument quoted so that the program's own
// parsing of its command line gives it back as one word.
std::optional<ProgramResult> runProgram(std::span<const std::string> arguments,
                                        std::span<const std::string> environment,
                                        const ProgramLimits& limits = programLimits);

// System::RunPrograms of the real system: runProgram for each call, in turn, since the wait
// watches one child and its job.
std::vector<std::optional<ProgramResult>> runPrograms(std::span<const ProgramCall> calls,
                                                      const ProgramLimits& limits = programLimits);

// The command line whose parsing (by CommandLineToArgvW and the C runtimes) gives `arguments`.
std::wstring commandLineOf(std::span<const std::wstring> arguments);

}  // namespace quillet::platform
