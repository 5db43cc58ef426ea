#pragma once

#include <string>

namespace quillet {

// The first line of every run: the program, its version and the system it was built for.
std::string banner();

// How to call the program: the template, and a line for each of its items.
std::string usage();

}  // namespace quillet
