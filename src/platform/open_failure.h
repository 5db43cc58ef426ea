#pragma once

#include <string>
#include <utility>

namespace quillet::platform {

// Why a file did not open, as far as the system tells it: the messages give each a fixed text.
enum class FileProblem {
  unknown,            // the system told nothing that is one of these
  noSuchFile,         // the path's last part names nothing
  noSuchDirectory,    // a directory on the way is missing (see OpenFailure::missingDirectory)
  notADirectory,      // a part of the path on the way is a file, not a directory
  permissionDenied,   // the system refused this user (the file, a directory on the way, a read-only file system)
  notRegularFile,     // a pipe, a socket, a device or a directory, where a file to read was wanted
  linkLoop,           // symbolic links lead round in a loop, or too far
  pipeWithoutReader,  // a pipe that no one reads
  plantedFile,        // another user's file in a sticky directory that others may write
  lockUnavailable,    // the file is fine, but its lock can be neither made nor had
};

// What kept a file from opening.
struct OpenFailure {
  OpenFailure() = default;
  explicit(false) OpenFailure(FileProblem problem, std::string missingDirectory = {})
      : problem(problem), missingDirectory(std::move(missingDirectory)) {}

  FileProblem problem = FileProblem::unknown;
  std::string missingDirectory;  // with noSuchDirectory: the first directory of the path that is missing
};

}  // namespace quillet::platform
