#pragma once

// What the harnesses share: a check that stops the fuzzer with its reason.

#include <cstdio>
#include <cstdlib>

namespace quillet::fuzz {

// Ends the run as a finding when `holds` is false, so that libFuzzer keeps the input.
inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace quillet::fuzz
