/*
 * Hands the program's words to one run and exits with its return code.
 */
#include "platform/native_system.h"
#include "run/quillet.h"

int main(int argc, char** argv) {
  quillet::platform::NativeSystem system;
  const quillet::platform::ProgramArguments arguments(argc, argv);
  return static_cast<int>(quillet::runQuillet(system, arguments.words()));
}
