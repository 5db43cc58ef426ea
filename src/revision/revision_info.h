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

// The run's record of its counters, its two paths, its increment switches and its date and
// time texts with their moment.
struct RevisionInfo {
  std::int32_t version = 0;
  std::int32_t revision = 0;
  std::int32_t build = 0;
  std::int32_t oldVersion = 0;  // VERSION as read, before it was raised
  std::int32_t oldRevision = 0;
  std::int32_t oldBuild = 0;
  std::string target;  // the target file's path
  std::string proto;   // the prototype file's path
  bool incRevision = false;
  bool incVersion = false;
  bool incBuild = false;
  bool resetLower = false;     // a raised counter sets those below it to 0
  platform::DateStamp moment;  // that DATE and TIME show
};

// The counters from the highest down, as a raise with resetLower sets those below it to 0.
enum class CounterRank { version, revision, build };

// What the run does to a counter.
enum class CounterChange {
  kept,
  raised,  // its switch raises it
  reset,   // resetLower, and a counter above it raised: set to 0, whether or not its switch is given
};

constexpr CounterChange changeOf(const RevisionInfo& info, CounterRank rank) {
  const bool resetByVersion = rank > CounterRank::version && info.incVersion;
  const bool resetByRevision = rank > CounterRank::revision && info.incRevision;
  if (info.resetLower && (resetByVersion || resetByRevision)) return CounterChange::reset;
  switch (rank) {
    case CounterRank::version: return info.incVersion ? CounterChange::raised : CounterChange::kept;
    case CounterRank::revision: return info.incRevision ? CounterChange::raised : CounterChange::kept;
    case CounterRank::build: break;
  }
  return info.incBuild ? CounterChange::raised : CounterChange::kept;
}

}  // namespace quillet
