#pragma once

#include "failure.h"
#include "platform/system.h"

namespace quillet {

// The system library that a run needs, and the least version of it; LIB names it.
struct RequiredLibrary {
  const char* name;
  int version;
};
inline constexpr RequiredLibrary requiredLibrary{"utility.library", 37};

enum class Explanation {
  messageOnly,  // the failure's message alone
  withReason,   // and, for a file that did not open, a line that says why, where the system told it (VERBOSE)
};

// Prints the one message of a failure that ended the run.
void reportFailure(platform::System& system, const Failure& failure, Explanation explanation);

// Prints, as a line that leaves the run going, what the failure PVAL or GVAL `emptyValue` tells:
// a keyword that gave nothing.
void reportEmptyValue(platform::System& system, const Failure& emptyValue);

// Prints the message of memory that ran out. It is a fixed text and takes no memory to print, so
// that it can be told when memory has run out.
void reportOutOfMemory(platform::System& system);

}  // namespace quillet
