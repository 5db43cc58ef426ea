#pragma once

#include <memory>
#include <string>

#include "platform/forwarding_system.h"

namespace quillet::platform {

// A System through which a run does all that it would do, and writes nothing: every replacement
// is only rehearsed (see Replacing), so that it fails where the real one would fail before it
// writes, and its commit tells whether the file would have changed (ReplaceOutcome::replaced) or
// stayed as it is (ReplaceOutcome::unchanged) without touching it. Locks are taken shared, so
// that the run holds back no other reader.
class DryRunSystem final : public ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;

  std::unique_ptr<LockedFile> OpenLocked(const std::string& path, LockMode mode, const LockWaitNotice& notice) override;
  std::unique_ptr<PendingFile> BeginReplacement(const std::string& path, Replacing how) override;
  std::unique_ptr<PendingFile> BeginReplacementOfOpened(const std::string& path, Replacing how,
                                                        std::unique_ptr<ReadableFile> opened) override;
};

}  // namespace quillet::platform
