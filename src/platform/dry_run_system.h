#pragma once

#include <string>
#include <vector>

#include "platform/forwarding_system.h"

namespace quillet::platform {

// A System through which a run does all that it would do, and writes nothing: every replacement
// is only rehearsed (see Replacing), so that it fails where the real one would fail before it
// writes, and its commit notes whether the file would have changed (see wouldChange) without
// touching it. Locks are taken shared, so that the run holds back no other reader.
class DryRunSystem final : public ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;

  std::unique_ptr<LockedFile> OpenLocked(const std::string& path, LockMode mode, const LockWaitNotice& notice) override;
  std::unique_ptr<PendingFile> BeginReplacement(const std::string& path, Replacing how) override;

  // Whether a replacement of `path` was committed that would have changed the file.
  bool wouldChange(const std::string& path) const;

 private:
  std::unique_ptr<PendingFile> noted(const std::string& path, std::unique_ptr<PendingFile> rehearsal);

  std::vector<std::string> changed_;
};

}  // namespace quillet::platform
