#pragma once

#include <cstdint>
#include <string>

namespace quillet {

// A file that a run generates and the prototype that it is generated from.
struct StampedFile {
  std::string target;
  std::string proto;

  bool operator==(const StampedFile&) const = default;
};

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
  std::string dateText;  // the value of DATE
  std::string timeText;  // the value of TIME
};

}  // namespace quillet
