#pragma once

#include <string>

#include "run/terminal_style.h"

namespace quillet {

// The first line of every run: the program, its version and the system it was built for.
std::string banner(const TerminalStyle& style);

// What "?" prints: the command-line template alone.
std::string templateLine();

// What --help prints: the usage line, the items, the return codes and where the manual is.
std::string help();

}  // namespace quillet
