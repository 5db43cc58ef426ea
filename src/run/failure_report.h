#pragma once

#include "platform/system.h"
#include "text/failure.h"

namespace quillet {

// Prints the one message of a failure that ended the run.
void reportFailure(platform::System& system, const Failure& failure);

}  // namespace quillet
