#include "platform/temporary_names.h"

#include <chrono>
#include <exception>
#include <random>

namespace quillet::platform {

std::string temporaryName() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t random = 0;
  try {
    std::random_device device;
    random = (std::uint64_t{device()} << 32) ^ device();
  } catch (const std::exception&) {
    // Without entropy (very early at boot) any varying value serves: an exclusive create retries.
    random = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 2654435761U ^
             reinterpret_cast<std::uintptr_t>(&random);
  }
  std::string name = ".quillet-";
  for (int letter = 0; letter < 8; ++letter, random >>= 8) name += letters[(random & 0xff) % (sizeof letters - 1)];
  return name;
}

}  // namespace quillet::platform
