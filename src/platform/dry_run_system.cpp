/*
 * Replaces the caller's choice of lock and of replacement before the inner system sees them: a
 * lock is asked for as shared, a replacement as a rehearsal. A replacement can begin at the system
 * or at a locked file, so OpenLocked wraps what it opens; otherwise one begun from the locked file
 * would keep the mode that its caller passed.
 */
#include "platform/dry_run_system.h"

namespace quillet::platform {
namespace {

// A locked file whose replacements are only rehearsed.
class RehearsedLockedFile final : public LockedFile {
 public:
  explicit RehearsedLockedFile(std::unique_ptr<LockedFile> locked) : locked_(std::move(locked)) {}

  std::optional<FileIdentity> Identity() const override { return locked_->Identity(); }
  std::optional<std::size_t> Read(char* buffer, std::size_t size) override { return locked_->Read(buffer, size); }
  std::optional<std::int64_t> ExamineFH() override { return locked_->ExamineFH(); }
  bool Seek(std::int64_t offset) override { return locked_->Seek(offset); }

  std::unique_ptr<PendingFile> BeginReplacement(Replacing, OpenFailure& why) const override {
    return locked_->BeginReplacement(Replacing::rehearsal, why);
  }

 private:
  std::unique_ptr<LockedFile> locked_;
};

}  // namespace

std::unique_ptr<LockedFile> DryRunSystem::OpenLocked(const std::string& path, LockMode, const LockWaitNotice& notice) {
  auto locked = inner().OpenLocked(path, LockMode::shared, notice);
  // RehearsedLockedFile calls through its pointer unchecked, so a null must stay a null here; the
  // reason is left with the inner system, where WhyNotOpened asks for it.
  if (!locked) return nullptr;
  return std::make_unique<RehearsedLockedFile>(std::move(locked));
}

std::unique_ptr<PendingFile> DryRunSystem::BeginReplacement(const std::string& path, Replacing) {
  return inner().BeginReplacement(path, Replacing::rehearsal);
}

std::unique_ptr<PendingFile> DryRunSystem::BeginReplacementOfOpened(const std::string& path, Replacing,
                                                                    std::unique_ptr<ReadableFile> opened) {
  return inner().BeginReplacementOfOpened(path, Replacing::rehearsal, std::move(opened));
}

}  // namespace quillet::platform
