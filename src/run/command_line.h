#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "revision/revision_info.h"

namespace quillet {

inline constexpr std::string_view commandTemplate =
    "RV=REVFILE/A,TARGET,PROTO,IB=INCBUILD/S,IR=INCREVISION/S,IV=INCVERSION/S,VERBOSE=DEBUG/S";

struct CommandLine {
  std::string revisionPath;
  RevisionInfo info;  // the paths and switches of the command line; the counters 0
  bool verbose = false;
};

// Reads the command-line words by the template; nullopt when they do not fit it. Paths are kept
// whole, whatever their length.
std::optional<CommandLine> parseCommandLine(std::span<const std::string_view> words);

enum class InfoRequest { none, usage, version };

// What a command line of the single word "?", "-h" or "--help" (usage) or "--version" asks for.
InfoRequest infoRequest(std::span<const std::string_view> words);

}  // namespace quillet
