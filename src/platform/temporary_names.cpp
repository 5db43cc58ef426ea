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
    constexpr std::uint64_t spread = 2654435761U;  // Knuth's multiplier: every bit of the count moves
    random = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * spread ^
             reinterpret_cast<std::uintptr_t>(&random);
  }
  std::string name = ".quillet-";
  for (std::size_t letter = 0; letter < sizeof random; ++letter, random >>= 8) {
    name += letters[static_cast<unsigned char>(random) % (sizeof letters - 1)];
  }
  return name;
}

}  // namespace quillet::platform
