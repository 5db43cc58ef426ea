#include "platform/dry_run_system.h"

#include <algorithm>
#include <functional>

namespace quillet::platform {
namespace {

// New content that is only compared with the old file, and never written.
class ComparedFile final : public PendingFile {
 public:
  ComparedFile(std::unique_ptr<ReadableFile> old, std::function<void()> onChange)
      : old_(std::move(old)), onChange_(std::move(onChange)) {}

  bool HasOldContent() const override { return old_ != nullptr; }

  bool Match(std::string_view bytes) override {
    if (old_ == nullptr || !matching_) return false;
    oldPiece_.resize(bytes.size());
    matching_ = read(oldPiece_.data(), oldPiece_.size()) == bytes.size() && std::string_view(oldPiece_) == bytes;
    return matching_;
  }

  bool MatchedWhole() override {
    char more = 0;
    return old_ != nullptr && matching_ && read(&more, 1) == 0;
  }

  bool Write(std::string_view) override {
    written_ = true;
    return true;
  }

  ReplaceOutcome Commit() override {
    if (written_ || !MatchedWhole()) onChange_();
    return ReplaceOutcome::replaced;
  }

  bool InPlace() const override { return false; }

 private:
  // Reads up to `size` bytes of the old file, as many as it has.
  std::size_t read(char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const std::optional<std::size_t> read = old_->Read(buffer + got, size - got);
      if (!read || *read == 0) break;
      got += *read;
    }
    return got;
  }

  std::unique_ptr<ReadableFile> old_;
  std::function<void()> onChange_;
  std::string oldPiece_;
  bool matching_ = true;
  bool written_ = false;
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
