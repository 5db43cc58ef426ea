#pragma once

// The temporary file that a replacement writes beside the file it replaces, to be renamed over
// it, and the guard that keeps Ctrl-C and a closing console from ending the program while one
// of them stands under a name of its own.
//
// A temporary file is marked for deletion from the moment it is made, so that the system removes
// it whenever the program ends, by Ctrl-C, a closed console or TerminateProcess alike. Only for
// the moment of its rename, two calls, is the mark taken off (a file marked for deletion cannot
// be renamed): there, a console event waits for the rename to end, and a kill leaves the file
// under its fixed name, which the next replacement of that file finds and removes.

#include <functional>
#include <optional>
#include <string>

#include "platform/windows/handle.h"

namespace quillet::platform {

// A new file in the directory `directory`, to take the place of the file `name` there by a
// rename. It is made under the name fixed for `name` (see fixedTemporaryName), which a run
// killed in its rename left: such a file is removed first, and one that a live run holds is
// stepped round. Its handle shares no removal, so that while a run lives no other can take its
// file for one that a killed run left. Closed before it is renamed, it leaves nothing behind.
class SelfDeletingFile {
 public:
  // Nullopt when none can be made.
  static std::optional<SelfDeletingFile> create(const std::wstring& directory, const std::wstring& name);

  HANDLE handle() const { return file_.get(); }

  // Renames the file over the one it is to replace, tried again while another process holds that
  // one (a scanner, an indexer), each time only when `mayRename` says so just before. False when
  // it cannot or may not; the file then stays marked for deletion.
  bool renameOver(const std::function<bool()>& mayRename);

 private:
  SelfDeletingFile(Handle file, std::wstring target) : file_(std::move(file)), target_(std::move(target)) {}

  Handle file_;
  std::wstring target_;  // the path of the file it is to replace
};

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
