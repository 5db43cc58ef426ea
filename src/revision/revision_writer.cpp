#include "revision/revision_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/replace_file.h"
#include "text/block_split.h"

namespace quillet {
namespace {

// The entry's line as the revision file had it, "name=value" and a line feed, when it lies just
// so in `fileText`; else empty.
std::string_view lineAsRead(const KeywordEntry& entry, std::string_view fileText) {
  // Compared as addresses, since the entry may lie elsewhere: one before `fileText` wraps to an
  // offset beyond it.
  const std::uintptr_t offset =
      reinterpret_cast<std::uintptr_t>(entry.name.data()) - reinterpret_cast<std::uintptr_t>(fileText.data());
  const std::size_t size = entry.name.size() + 1 + entry.value.size() + 1;
  if (offset >= fileText.size() || fileText.size() - offset < size) return {};
  const std::string_view line = fileText.substr(offset, size);
  const bool asWritten =
      line[entry.name.size()] == '=' && entry.value.data() == &line[entry.name.size() + 1] && line.back() == '\n';
  return asWritten ? line : std::string_view{};
}

// Whether the lines that `list` makes begin with bytes that encodingOf takes for a mark or for
// wide text.
bool beginsAsOtherEncoding(const KeywordList& list) {
  std::array<char, text::encodingSample> start{};
  std::size_t size = 0;
  const auto add = [&](std::string_view piece) {
    const std::size_t taken = std::min(piece.size(), start.size() - size);
    std::copy_n(piece.data(), taken, start.data() + size);
    size += taken;
  };
  for (const KeywordEntry& entry : list) {
    if (entry.derived) continue;
    for (const std::string_view piece : {entry.name, std::string_view("="), entry.value, std::string_view("\n")}) {
      add(piece);
    }
    if (size == start.size()) break;
  }
  return text::encodingOf({start.data(), size}) != text::Encoding::bytes;
}

// Whether the lines that `list` makes, of which `first` is the first, would not read back as they
// are without a mark in front: a line that the write-back drops (one without a "=") can leave
// first one whose bytes look like another byte-order mark, or like ASCII text in UTF-16 or UTF-32.
// The first line's first two bytes settle it for almost every file.
bool needsMark(const KeywordEntry& first, const KeywordList& list) {
  const std::string_view name = first.name;
  return !text::beginsAsBytes(name[0], name.size() > 1 ? name[1] : '=') && beginsAsOtherEncoding(list);
}

// Hands the revision file that `list` and `mark` make to `put` in pieces: the mark when present
// or needed (see needsMark), then for each entry that is not derived, its name, "=", its value and a line feed. Most
// lines of a revision file lie in the text that the list adopted from it just as they are written back: each run of
// them goes as one piece of that text, which spares a long file a copy and a call for each line.
template <typename Put>
void putLines(const KeywordList& list, text::ByteOrderMark mark, Put&& put) {
  const std::string_view fileText = list.packedText();
  std::string_view run;  // lines as read, not yet put, one after the other
  bool first = true;     // the mark, when one is due, goes before the first line
  for (const KeywordEntry& entry : list) {
    if (entry.derived) continue;
    if (std::exchange(first, false) && (mark == text::ByteOrderMark::present || needsMark(entry, list))) {
      put(text::utf8ByteOrderMark);
    }
    const std::string_view line = lineAsRead(entry, fileText);
    if (!line.empty() && run.data() + run.size() == line.data()) {
      run = {run.data(), run.size() + line.size()};
      continue;
    }
    put(run);
    run = line;
    if (!line.empty()) continue;
    put(entry.name);
    put("=");
    put(entry.value);
    put("\n");
  }
  if (first && mark == text::ByteOrderMark::present) put(text::utf8ByteOrderMark);
  put(run);
}

// Gathers the pieces into writes of whole blocks (see text::splitAtBlocks), so that a file of many
// short lines costs few system calls and no more memory than the block; the whole blocks of a long
// piece go to the file as they are, uncopied, a slice at a time. The block grows with what it gathers: a small file's
// run neither grows the heap for it nor gives the memory back after.
class GatheringWriter {
 public:
  // `expected` is about the size of what is to be put: the block is made that size, up to its
  // capacity, at once, rather than grown by doubling.
  GatheringWriter(platform::FileReplacement& file, std::pmr::memory_resource& memory, std::size_t expected)
      : file_(file), pending_(&memory) {
    pending_.reserve(std::min(capacity, expected));
  }

  void put(std::string_view piece) {
    written_ += piece.size();
    const std::size_t room = capacity - pending_.size();
    if (piece.size() <= room) {
      pending_.append(piece);
      return;
    }
    const text::BlockSplit split = text::splitAtBlocks(piece, room, capacity);
    pending_.append(split.fill);
    flush();
    for (std::string_view whole = split.whole; !whole.empty(); whole.remove_prefix(std::min(whole.size(), slice))) {
      file_.write(whole.substr(0, slice));
    }
    pending_.append(split.rest);
  }

  // Writes what is gathered; returns the bytes put in all.
  std::size_t finish() {
    flush();
    return written_;
  }

 private:
  static constexpr std::size_t capacity = 64 * 1024;
  // A long file's text goes in writes of this size (a multiple of the block), so that the disk
  // can begin on what was written (the replacement starts its write-back every few MiB) while
  // the rest is written, and the flush at commit waits for less. One write of it all would
  // leave the whole file to the flush.
  static constexpr std::size_t slice = 16 * capacity;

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

std::pmr::string formatRevisionFile(const KeywordList& list, std::pmr::memory_resource& memory,
                                    text::ByteOrderMark mark) {
  std::pmr::string file(&memory);
  putLines(list, mark, [&](std::string_view piece) { file.append(piece); });
  return file;
}

std::optional<platform::WrittenFile> writeRevisionFile(platform::System& system, const platform::LockedFile& locked,
                                                       const KeywordList& list, text::ByteOrderMark mark,
                                                       platform::OpenFailure& why) {
  platform::FileReplacement replacement(locked);
  if (!replacement.opened()) {
    why = replacement.whyNotOpened();
    return std::nullopt;
  }
  // The file as it was read, and room for the lines that the run raised to grow by a digit or two.
  constexpr std::size_t roomToGrow = 64;
  GatheringWriter writer(replacement, system.Memory(), list.packedText().size() + roomToGrow);
  putLines(list, mark, [&](std::string_view piece) { writer.put(piece); });
  const std::size_t written = writer.finish();
  const platform::ReplaceOutcome outcome = replacement.commit();
  if (outcome == platform::ReplaceOutcome::notOpened) why = replacement.whyNotOpened();
  if (outcome != platform::ReplaceOutcome::replaced && outcome != platform::ReplaceOutcome::unchanged) {
    return std::nullopt;
  }
  return platform::WrittenFile{.bytes = written, .acl = replacement.acl(), .outcome = outcome};
}

}  // namespace quillet
