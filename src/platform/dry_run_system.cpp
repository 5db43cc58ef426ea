#include "platform/dry_run_system.h"

#include <algorithm>
#include <functional>

namespace quillet::platform {
namespace {

// A rehearsed replacement whose commit tells `onChange` when the file would have changed.
class NotedRehearsal final : public PendingFile {
 public:
  NotedRehearsal(std::unique_ptr<PendingFile> rehearsal, std::function<void()> onChange)
      : rehearsal_(std::move(rehearsal)), onChange_(std::move(onChange)) {}

  bool HasOldContent() const override { return rehearsal_->HasOldContent(); }
  bool Match(std::string_view bytes) override { return rehearsal_->Match(bytes); }
  bool MatchedWhole() override { return rehearsal_->MatchedWhole(); }
  bool Write(std::string_view bytes) override { return rehearsal_->Write(bytes); }
  OpenFailure WhyNotOpened() const override { return rehearsal_->WhyNotOpened(); }
  AccessAcl Acl() const override { return rehearsal_->Acl(); }

  ReplaceOutcome Commit() override {
    const ReplaceOutcome outcome = rehearsal_->Commit();
    if (outcome == ReplaceOutcome::replaced) onChange_();
    return outcome;
  }

 private:
  std::unique_ptr<PendingFile> rehearsal_;
  std::function<void()> onChange_;
};

}  // namespace

std::unique_ptr<ReadableFile> DryRunSystem::OpenLocked(const std::string& path, LockMode,
                                                       const LockWaitNotice& notice) {
  return inner().OpenLocked(path, LockMode::shared, notice);
}

std::unique_ptr<PendingFile> DryRunSystem::BeginReplacement(const std::string& path, Replacing) {
  return noted(path, inner().BeginReplacement(path, Replacing::rehearsal));
}

std::unique_ptr<PendingFile> DryRunSystem::BeginReplacementOfLocked(const ReadableFile& locked, const std::string& path,
                                                                    Replacing) {
  return noted(path, inner().BeginReplacementOfLocked(locked, path, Replacing::rehearsal));
}

std::unique_ptr<PendingFile> DryRunSystem::noted(const std::string& path, std::unique_ptr<PendingFile> rehearsal) {
  if (!rehearsal) return nullptr;
  return std::make_unique<NotedRehearsal>(std::move(rehearsal), [this, path] { changed_.push_back(path); });
}

bool DryRunSystem::wouldChange(const std::string& path) const {
  return std::ranges::find(changed_, path) != changed_.end();
}

}  // namespace quillet::platform
