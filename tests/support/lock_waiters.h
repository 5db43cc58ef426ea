#pragma once

// How the test system learns of its runs' waits for a lock, for waitForLockWaiter.

#include "platform/native_system.h"

namespace quillet::testing {

#ifdef _WIN32
// `options` with a hook that tells waitForLockWaiter of each wait, since Windows shows no one
// who waits for a lock.
platform::NativeOptions toldOfLockWaiters(platform::NativeOptions options);
#else
// The kernel shows who waits for a lock (/proc/locks): the options need nothing more.
inline platform::NativeOptions toldOfLockWaiters(platform::NativeOptions options) { return options; }
#endif

}  // namespace quillet::testing
