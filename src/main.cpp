#include <span>

#include "platform/native_system.h"
#include "run/quillet.h"

int main(int argc, char** argv) {
  quillet::platform::NativeSystem system;
  return static_cast<int>(quillet::runQuillet(system, std::span<char* const>(argv + 1, argv + argc)));
}
