#pragma once

// What a pending file has been given so far, kept alike by every system's pending files: the
// pieces compared with the old file (see PendingFile::Match), then the pieces written.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace quillet::platform {

// How much of a file is read or copied at a time.
inline constexpr std::size_t copySize = 64 * 1024;

enum class Progress {
  comparing,  // every piece given so far is what the old file holds there
  differs,    // a piece differed from the old file, or there is none to compare with
  writing,    // Write was called: the comparing is over
  failed,     // a Write failed: the content is not whole
};

class ContentProgress {
 public:
  explicit ContentProgress(Progress start) : progress_(start) {}

  // Match: whether the old file goes on with `bytes`, read from it at an offset by
  // `readAt(offset, buffer)`, which tells the bytes read (0 at the end or on a failure).
  // `oldSize()` tells the old file's size (nullopt when it cannot), asked only while comparing:
  // content that outgrows the old file costs no reading at all.
  template <typename OldSize, typename ReadAt>
  bool match(std::string_view bytes, OldSize oldSize, ReadAt readAt) {
    if (progress_ != Progress::comparing) return false;
    const std::optional<std::int64_t> size = oldSize();
    const bool fits = size && matched_ + static_cast<std::int64_t>(bytes.size()) <= *size;
    if (!fits || !holdsAt(matched_, bytes, *size, readAt)) progress_ = Progress::differs;
    matched_ += static_cast<std::int64_t>(bytes.size());
    return progress_ == Progress::comparing;
  }

  // MatchedWhole: whether the pieces matched are the old file whole, whose size `oldSize()`
  // tells, as in match.
  template <typename OldSize>
  bool matchedWhole(OldSize oldSize) const {
    if (progress_ != Progress::comparing) return false;
    const std::optional<std::int64_t> size = oldSize();
    return size && *size == matched_;
  }

  // Write: ends the comparing and writes by `put()`, which is false when it fails; once one has
  // failed, none is tried again.
  template <typename Put>
  bool write(Put put) {
    if (progress_ == Progress::failed) return false;
    progress_ = put() ? Progress::writing : Progress::failed;
    return progress_ != Progress::failed;
  }

  bool failed() const { return progress_ == Progress::failed; }

 private:
  // `oldSize`: the old file's size, which no read goes beyond. A small file's buffer is no
  // larger than the file, which spares the run memory that it would never touch.
  template <typename ReadAt>
  bool holdsAt(std::int64_t offset, std::string_view bytes, std::int64_t oldSize, ReadAt readAt) {
    if (!compared_) {
      comparedSize_ = static_cast<std::size_t>(std::min<std::int64_t>(oldSize, copySize));
      compared_ = std::make_unique_for_overwrite<char[]>(comparedSize_);
    }
    while (!bytes.empty()) {
      const std::span<char> buffer(compared_.get(), std::min(bytes.size(), comparedSize_));
      const std::size_t got = readAt(offset, buffer);
      if (got == 0 || std::memcmp(buffer.data(), bytes.data(), got) != 0) return false;
      bytes.remove_prefix(got);
      offset += static_cast<std::int64_t>(got);
    }
    return true;
  }

  Progress progress_;
  std::int64_t matched_ = 0;          // the bytes given to match
  std::unique_ptr<char[]> compared_;  // the old file's bytes, read to compare
  std::size_t comparedSize_ = 0;
};

// Copies a spool into the file that it waits for: what `read(buffer)` gives (the bytes read, 0 at
// the spool's end, nullopt on a failure) goes to `write(bytes)`, which is false when it fails.
template <typename Read, typename Write>
bool copySpool(Read read, Write write) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(copySize);
  for (;;) {
    const std::optional<std::size_t> got = read(std::span<char>(buffer.get(), copySize));
    if (!got) return false;
    if (*got == 0) return true;
    if (!write(std::string_view(buffer.get(), *got))) return false;
  }
}

}  // namespace quillet::platform
