#include <string_view>
#include <vector>

#include "platform/posix_system.h"
#include "run/quillet.h"

int main(int argc, char** argv) {
  quillet::platform::PosixSystem system;
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  return static_cast<int>(quillet::runQuillet(system, words));
}
