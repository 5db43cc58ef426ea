#pragma once

// The names of the temporary files that a replacement makes beside the file it replaces, alike
// on every system, and the search for a free one.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "text/fnv1a.h"

namespace quillet::platform {

// A short name of fixed length, hidden and unlikely to be taken, that fits beside any file:
// never derived from the name of the file it is to replace, so that it is never too long.
std::string temporaryName();

// The short hidden name that the new version of the file `name` takes first: the same for every
// run, so that a run killed while its file had that name leaves at most one such file, which the
// next replacement of the file finds and removes. `Unit` is the system's unit of file names.
template <typename Unit>
std::string fixedTemporaryName(std::basic_string_view<Unit> name) {
  // A short tag of the name, fixed for good, since a later version must find the leftovers of an
  // earlier one.
  const auto hash = text::fnv1a<std::uint32_t>(name);
  // The hash in hexadecimal, eight digits: by hand, since a formatted print costs a run more than
  // the rest of the name.
  constexpr std::string_view hexDigits = "0123456789abcdef";
  std::string tagged = ".quillet-";
  for (std::size_t digit = 2 * sizeof hash; digit-- > 0;) tagged += hexDigits[(hash >> (4 * digit)) % 16];
  return tagged;
}

// What became of one attempt to make a file under a name.
enum class NameAttempt {
  made,         // the file now has the name
  failed,       // no file can be made there
  leftRemoved,  // the name may be free again: a killed run's file under it was removed, or the
                // file just made under it was taken for one and removed before it was locked
  taken,        // a live run's file has the name: another is needed
};

// Makes a file by `attempt(name)`, which tells a NameAttempt (and may take the name, moved, once
// it is made): under `first`, and under a name of chance instead of each that a live run holds.
// False when no name could be had in a hundred attempts.
template <typename Attempt>
bool makeUnderFreeName(std::string first, Attempt attempt) {
  constexpr int attempts = 100;
  std::string name = std::move(first);
  for (int tried = 0; tried < attempts; ++tried) {
    switch (attempt(name)) {
      case NameAttempt::made: return true;
      case NameAttempt::failed: return false;
      case NameAttempt::leftRemoved: break;
      case NameAttempt::taken: name = temporaryName(); break;
    }
  }
  return false;
}

}  // namespace quillet::platform
