#include "revision/revision_writer.h"

#include <string_view>

#include "platform/replace_file.h"

namespace quillet {
namespace {

// Hands the revision file that `list` makes to `put` in pieces: for each entry that is not
// derived, its name, "=", its value and a line feed.
template <typename Put>
void putLines(const KeywordList& list, Put&& put) {
  for (const KeywordEntry& entry : list) {
    if (entry.derived) continue;
    put(entry.name);
    put("=");
    put(entry.value);
    put("\n");
  }
}

// Gathers the pieces into writes of a bounded size, so that a file of many short lines costs few
// system calls and no more memory than the buffer; a piece as large as the buffer goes to the
// file as it is, uncopied.
class GatheringWriter {
 public:
  GatheringWriter(platform::FileReplacement& file, std::pmr::memory_resource& memory)
      : file_(file), pending_(&memory) {
    pending_.reserve(capacity);
  }

  void put(std::string_view piece) {
    written_ += piece.size();
    if (pending_.size() + piece.size() > capacity) flush();
    if (piece.size() >= capacity) {
      file_.write(piece);
    } else {
      pending_.append(piece);
    }
  }

  // Writes what is gathered; returns the bytes put in all.
  std::size_t finish() {
    flush();
    return written_;
  }

 private:
  static constexpr std::size_t capacity = 64 * 1024;

  void flush() {
    if (pending_.empty()) return;
    file_.write(pending_);
    pending_.clear();
  }

  platform::FileReplacement& file_;
  std::pmr::string pending_;
  std::size_t written_ = 0;
};

}  // namespace

std::pmr::string formatRevisionFile(const KeywordList& list, std::pmr::memory_resource& memory) {
  std::pmr::string file(&memory);
  putLines(list, [&](std::string_view piece) { file.append(piece); });
  return file;
}

std::optional<std::size_t> writeRevisionFile(platform::System& system, const std::string& path,
                                             const KeywordList& list) {
  platform::FileReplacement replacement(system, path);
  if (!replacement.opened()) return std::nullopt;
  GatheringWriter writer(replacement, system.Memory());
  putLines(list, [&](std::string_view piece) { writer.put(piece); });
  const std::size_t written = writer.finish();
  if (replacement.commit() != platform::ReplaceOutcome::replaced) return std::nullopt;
  return written;
}

}  // namespace quillet
