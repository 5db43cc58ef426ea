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

// A locked file whose replacements are only rehearsed, and noted by `noted`.
class RehearsedLockedFile final : public LockedFile {
 public:
  using Noted = std::function<std::unique_ptr<PendingFile>(std::unique_ptr<PendingFile>)>;
  RehearsedLockedFile(std::unique_ptr<LockedFile> locked, Noted noted)
      : locked_(std::move(locked)), noted_(std::move(noted)) {}

  std::optional<FileIdentity> Identity() const override { return locked_->Identity(); }
  std::optional<std::size_t> Read(char* buffer, std::size_t size) override { return locked_->Read(buffer, size); }
  std::optional<std::int64_t> ExamineFH() override { return locked_->ExamineFH(); }
  bool Seek(std::int64_t offset) override { return locked_->Seek(offset); }

  std::unique_ptr<PendingFile> BeginReplacement(Replacing, OpenFailure& why) const override {
    return noted_(locked_->BeginReplacement(Replacing::rehearsal, why));
  }

 private:
  std::unique_ptr<LockedFile> locked_;
  Noted noted_;
};

}  // namespace

std::unique_ptr<LockedFile> DryRunSystem::OpenLocked(const std::string& path, LockMode, const LockWaitNotice& notice) {
  auto locked = inner().OpenLocked(path, LockMode::shared, notice);
  if (!locked) return nullptr;
  return std::make_unique<RehearsedLockedFile>(std::move(locked), [this, path](std::unique_ptr<PendingFile> rehearsal) {
    return noted(path, std::move(rehearsal));
  });
}

std::unique_ptr<PendingFile> DryRunSystem::BeginReplacement(const std::string& path, Replacing) {
  return noted(path, inner().BeginReplacement(path, Replacing::rehearsal));
}

std::unique_ptr<PendingFile> DryRunSystem::noted(const std::string& path, std::unique_ptr<PendingFile> rehearsal) {
  if (!rehearsal) return nullptr;
  return std::make_unique<NotedRehearsal>(std::move(rehearsal), [this, path] { changed_.push_back(path); });
}

bool DryRunSystem::wouldChange(const std::string& path) const {
  return std::ranges::find(changed_, path) != changed_.end();
}

}  // namespace quillet::platform
