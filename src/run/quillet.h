#pragma once

#include <span>
#include <string_view>

#include "platform/system.h"

namespace quillet {

// What a run tells its caller.
enum class ReturnCode : int {
  done = 0,             // the whole job was done
  notWrittenBack = 5,   // the run went through, but the revision file could not be written back
  failed = 10,          // a failure ended the run; its message says which
  noConsole = 20,       // no standard output and no console: nothing was done
};

// One run of the program with the words of its command line: the banner, the command line, the
// revision phase and the target phase. Every failure ends here with its message.
ReturnCode runQuillet(platform::System& system, std::span<const std::string_view> words);

}  // namespace quillet
