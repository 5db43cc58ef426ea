#pragma once

// Names for the temporary files that a replacement makes beside the file it replaces, and the
// guard that keeps Ctrl-C and a closing console from ending the program while one of them stands
// under a name of its own.
//
// A temporary file is marked for deletion from the moment it is made, so that the system removes
// it whenever the program ends, by Ctrl-C, a closed console or TerminateProcess alike. Only for
// the moment of its rename, two calls, is the mark taken off (a file marked for deletion cannot
// be renamed): there, a console event waits for the rename to end, and a kill leaves the file
// under its fixed name, which the next replacement of that file finds and removes.

#include <string>

namespace quillet::platform {

// A short hidden name of fixed length, unlikely to be taken, that fits beside any file: never
// derived from the name of the file it is to replace, so that it is never too long.
std::wstring temporaryName();

// The short hidden name that the new version of the file `name` is first made under: the same
// for every run, so that a run killed during its rename leaves at most one such file.
std::wstring fixedNameFor(const std::wstring& name);

// Held while a temporary file is not marked for deletion: the console's control handler, which
// the first section installs, waits for it to end before it lets the program end.
class RenameSection {
 public:
  RenameSection();
  ~RenameSection();
  RenameSection(const RenameSection&) = delete;
  RenameSection& operator=(const RenameSection&) = delete;
};

}  // namespace quillet::platform
