#pragma once

// The pending files of the real system: new content for a file, put in place only at commit.
//
// How this system takes a replacement's steps (see platform/replacement.h). The new file is a
// SelfDeletingFile in the old file's directory, marked for deletion until its rename. It is
// flushed with FlushFileBuffers and given the old file's DACL and attributes; the run's lock is a
// mutex of the path, which needs no lock on the new file. Before the rename every handle of this
// system on the old file is closed, and the rename is tried again while another program holds
// that file, the name looked at before each try where it must still hold the old file. A flush
// of the new file after the rename commits NTFS's log, which holds the new name.

#include <memory>
#include <optional>
#include <string>

#include "platform/replacement.h"
#include "platform/system.h"
#include "platform/windows/run_locks.h"

namespace quillet::platform {

// System::BeginReplacement of the real system. A regular file (or a name that holds nothing yet)
// gets a temporary file in its directory, renamed over it at commit; symbolic links are followed
// as the system opens them, so the file that a link leads to is replaced and the link stays. NUL
// and a pipe are written in place at commit, from a spool; another device (CON, AUX, a serial
// port) is refused. The new file is made at the first write. With `onlyOver`, the path must name
// that file, by its only name, at the start and again just before the rename; otherwise nothing
// is renamed and Commit reports notWritten. Null, with `why` set, when the file may not be
// replaced. `hook`: see StepsHook.
std::unique_ptr<PendingFile> beginReplacement(const std::string& path, OpenHandles& openHandles, const StepsHook& hook,
                                              Replacing how, OpenFailure& why,
                                              const std::optional<FileIdentity>& onlyOver);

}  // namespace quillet::platform
