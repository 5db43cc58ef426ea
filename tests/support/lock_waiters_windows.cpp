#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "support/lock_waiters.h"
#include "support/test_system.h"

namespace quillet::testing {
namespace {

// The paths whose lock a TestSystem's run has waited for, told by the system's hook: the tests'
// one registry of waiters, since the system tells no one else.
std::mutex waitersGuard;
std::condition_variable waiterCame;
std::multiset<std::string> waiters;

}  // namespace

platform::NativeOptions toldOfLockWaiters(platform::NativeOptions options) {
  options.beforeWaiting = [told = std::move(options.beforeWaiting)](const std::string& path) {
    if (told) told(path);
    const std::lock_guard lock(waitersGuard);
    waiters.insert(path);
    waiterCame.notify_all();
  };
  return options;
}

bool waitForLockWaiter(const std::string& path, const std::function<bool()>& pointless) {
  // Woken by each waiter; `pointless` is looked at now and then, since nothing tells when it
  // changes. The limit only ends a test whose waiter never comes.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::unique_lock lock(waitersGuard);
  while (std::chrono::steady_clock::now() < giveUp && !(pointless && pointless())) {
    const auto found = waiters.find(path);
    if (found != waiters.end()) {
      waiters.erase(found);
      return true;
    }
    waiterCame.wait_for(lock, std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace quillet::testing
