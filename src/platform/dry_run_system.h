#pragma once

#include <string>
#include <vector>

#include "platform/forwarding_system.h"

namespace quillet::platform {

// A System through which a run does all that it would do, and writes nothing: a replacement
// compares its content with the old file, and its commit notes whether the file would have
// changed (see wouldChange) without touching it. Locks are taken shared, so that the run holds
// back no other.
class DryRunSystem final : public ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;

  std::unique_ptr<ReadableFile> OpenLocked(const std::string& path, LockMode mode) override;
  std::unique_ptr<PendingFile> BeginReplacement(const std::string& path) override;
  // The revision file too is only compared: no check of what the path leads to can fail it.
  std::unique_ptr<PendingFile> BeginReplacementOfLocked(const ReadableFile& locked, const std::string& path) override;

  // Whether a replacement of `path` was committed that would have changed the file.
  bool wouldChange(const std::string& path) const;

 private:
  std::vector<std::string> changed_;
};

}  // namespace quillet::platform
