#include <span>

#include "platform/posix_system.h"
#include "run/quillet.h"

int main(int argc, char** argv) {
  quillet::platform::PosixSystem system;
  return static_cast<int>(quillet::runQuillet(system, std::span<char* const>(argv + 1, argv + argc)));
}
