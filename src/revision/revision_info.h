#pragma once

#include <cstdint>
#include <string>

namespace quillet {

// The run's record of its counters, its two paths, its increment switches and its date and
// time texts.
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
  bool resetLower = false;  // a raised counter sets those below it to 0
  std::string dateText;     // the value of DATE
  std::string timeText;     // the value of TIME
};

// The counters from the highest down, as a raise with resetLower sets those below it to 0.
enum class CounterRank { version, revision, build };

// Whether the run sets the counter of `rank` to 0: resetLower, and a counter above it raised.
constexpr bool isReset(const RevisionInfo& info, CounterRank rank) {
  if (!info.resetLower) return false;
  return (rank > CounterRank::version && info.incVersion) || (rank > CounterRank::revision && info.incRevision);
}

}  // namespace quillet
