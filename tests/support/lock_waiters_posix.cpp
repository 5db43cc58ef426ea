#include <sys/stat.h>
// major and minor: in sys/sysmacros.h on Linux, in sys/types.h on macOS and the BSDs.
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/test_system.h"

namespace quillet::testing {

bool waitForLockWaiter(const std::string& path, const std::function<bool()>& pointless) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  // Polled, since the kernel tells no one when a lock starts to be waited for; the limit only
  // ends a test whose waiter never comes.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp && !(pointless && pointless())) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("-> ") != std::string::npos && (line + " ").find(file) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace quillet::testing
