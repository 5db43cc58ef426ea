#include "platform/dry_run_system.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/content_progress.h"

namespace quillet::platform {
namespace {

// New content that is only compared with the old file, and never written: compared as a real
// replacement compares it, so that the dry run's answer is the real run's.
class ComparedFile final : public PendingFile {
 public:
  ComparedFile(std::unique_ptr<ReadableFile> old, std::function<void()> onChange)
      : old_(std::move(old)),
        onChange_(std::move(onChange)),
        progress_(old_ != nullptr ? Progress::comparing : Progress::differs) {}

  bool HasOldContent() const override { return old_ != nullptr; }

  bool Match(std::string_view bytes) override {
    return progress_.match(
        bytes, [&] { return oldSize(); },
        [&](std::int64_t offset, std::span<char> buffer) { return readAt(offset, buffer); });
  }

  bool MatchedWhole() override {
    return progress_.matchedWhole([&] { return oldSize(); });
  }

  bool Write(std::string_view) override {
    return progress_.write([] { return true; });
  }

  ReplaceOutcome Commit() override {
    if (!MatchedWhole()) onChange_();
    return ReplaceOutcome::replaced;
  }

  bool InPlace() const override { return false; }

 private:
  // The size as the file was opened: content that goes beyond it differs unread.
  std::optional<std::int64_t> oldSize() const { return old_ != nullptr ? old_->ExamineFH() : std::nullopt; }

  // The comparison reads on from where it stopped, so the file moves only when it must.
  std::size_t readAt(std::int64_t offset, std::span<char> buffer) {
    if (offset != position_ && !old_->Seek(offset)) return 0;
    const std::size_t got = old_->Read(buffer.data(), buffer.size()).value_or(0);
    position_ = offset + static_cast<std::int64_t>(got);
    return got;
  }

  std::unique_ptr<ReadableFile> old_;
  std::function<void()> onChange_;
  ContentProgress progress_;
  std::int64_t position_ = 0;  // where the next read of the old file begins
};

}  // namespace

std::unique_ptr<ReadableFile> DryRunSystem::OpenLocked(const std::string& path, LockMode) {
  return inner().OpenLocked(path, LockMode::shared);
}

std::unique_ptr<PendingFile> DryRunSystem::BeginReplacement(const std::string& path) {
  return std::make_unique<ComparedFile>(inner().Open(path), [this, path] { changed_.push_back(path); });
}

std::unique_ptr<PendingFile> DryRunSystem::BeginReplacementOfLocked(const ReadableFile&, const std::string& path) {
  return BeginReplacement(path);
}

bool DryRunSystem::wouldChange(const std::string& path) const {
  return std::ranges::find(changed_, path) != changed_.end();
}

}  // namespace quillet::platform
