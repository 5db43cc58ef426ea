#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace quillet {

// A file that a run generates and the prototype that it is generated from.
struct StampedFile {
  std::string target;
  std::string proto;

  bool operator==(const StampedFile&) const = default;
};

// The files of a run: the revision file, and the first target with its prototype.
struct RunPaths {
  std::string revision;
  std::string target;
  std::string proto;
};

// VERSION, REVISION and BUILD.
struct Counters {
  std::int32_t version = 0;
  std::int32_t revision = 0;
  std::int32_t build = 0;

  bool operator==(const Counters&) const = default;
};

// The counters that a run raises: the command line's switches.
struct CounterRaise {
  bool version = false;
  bool revision = false;
  bool build = false;
  bool resetLower = false;  // a raised counter sets those below it to 0

  bool any() const { return version || revision || build; }
};

// The counters as the revision file held them and as the run leaves them.
struct RevisionCounters {
  Counters current;
  Counters old;
};

// The counters from the highest down, as a raise with resetLower sets those below it to 0.
enum class CounterRank { version, revision, build };

// What the run does to a counter.
enum class CounterChange {
  kept,
  raised,  // its switch raises it
  reset,   // resetLower, and a counter above it raised: set to 0, whether or not its switch is given
};

constexpr CounterChange changeOf(const CounterRaise& raise, CounterRank rank) {
  const bool resetByVersion = rank > CounterRank::version && raise.version;
  const bool resetByRevision = rank > CounterRank::revision && raise.revision;
  if (raise.resetLower && (resetByVersion || resetByRevision)) return CounterChange::reset;
  switch (rank) {
    case CounterRank::version: return raise.version ? CounterChange::raised : CounterChange::kept;
    case CounterRank::revision: return raise.revision ? CounterChange::raised : CounterChange::kept;
    case CounterRank::build: break;
  }
  return raise.build ? CounterChange::raised : CounterChange::kept;
}

}  // namespace quillet
