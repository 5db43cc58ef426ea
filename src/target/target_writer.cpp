#include "target/target_writer.h"

#include <algorithm>
#include <new>

#include "target/placeholder_expansion.h"
#include "text/memory_block.h"

namespace quillet {
namespace {

// Large enough that reads are few, small enough to stay in the cache.
constexpr std::size_t readSize = 128 * 1024;

// Hands the expansion to the replacement, to be compared with the old target or written, or counts
// it only when the target did not open, so that the whole expansion still runs and a failure in it
// is found before that of the target.
class ReplacementSink final : public ExpansionSink {
 public:
  enum class Mode { comparing, writing };

  ReplacementSink(platform::FileReplacement* replacement, Mode mode, std::size_t& written)
      : replacement_(replacement), mode_(mode), written_(written) {}

  void write(std::string_view piece) override {
    written_ += piece.size();
    if (replacement_ == nullptr || !replacement_->opened()) return;
    if (mode_ == Mode::writing) {
      replacement_->write(piece);
    } else if (!differs_) {
      differs_ = !replacement_->match(piece);
    }
  }

  // Whether the expansion compared so far differs from the old target.
  bool differs() const { return differs_; }

 private:
  platform::FileReplacement* replacement_;
  Mode mode_;
  std::size_t& written_;
  bool differs_ = false;
};

// One pass of the expansion over the prototype, into the replacement.
struct Pass {
  Pass(platform::FileReplacement* replacement, ReplacementSink::Mode mode, std::size_t& written,
       const KeywordList& list, std::pmr::memory_resource& memory)
      : sink(replacement, mode, written), expander(list, sink, memory) {}

  ReplacementSink sink;
  PlaceholderExpander expander;
};

}  // namespace

TargetWriter::TargetWriter(platform::System& system, const KeywordList& list, const RevisionInfo& info)
    : system_(system), list_(list), info_(info) {}

template <typename Step>
void TargetWriter::expansionStep(Step&& step) {
  if (expansionFailure_) return;
  try {
    step();
  } catch (const Failure& failure) {
    expansionFailure_ = failure.code();
  } catch (const std::bad_alloc&) {
    expansionFailure_ = failure::MEM;
  }
}

std::int64_t TargetWriter::expand(Prototype& prototype) {
  // A small prototype needs no more buffer than itself, and one byte to find its end.
  const std::int64_t hint = prototype.sizeHint();
  const auto bufferSize = hint > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(readSize, hint + 1)) : readSize;
  const text::MemoryBlock buffer(system_.Memory(), bufferSize);

  expansionStep([&] { replacement_.emplace(system_, info_.target); });
  std::string_view piece = prototype.readPiece(buffer.bytes());
  const bool compared = !expansionFailure_ && replacement_->comparable();
  if (!compared || !compareWithOld(prototype, buffer.bytes(), piece)) writeOut(prototype, buffer.bytes(), piece);
  return prototype.bytesRead();
}

bool TargetWriter::compareWithOld(Prototype& prototype, std::span<char> buffer, std::string_view& piece) {
  const std::string_view first = piece;  // in the buffer until another piece is read
  const auto onFirst = [&] { return prototype.bytesRead() == static_cast<std::int64_t>(first.size()); };
  std::optional<Pass> pass;
  expansionStep([&] { pass.emplace(&*replacement_, ReplacementSink::Mode::comparing, written_, list_, system_.Memory()); });
  bool readWhole = false;
  while (true) {
    if (piece.empty()) {
      expansionStep([&] { pass->expander.finish(); });
      readWhole = true;
      break;
    }
    expansionStep([&] { pass->expander.feed(piece); });
    if ((pass && pass->sink.differs()) || (onFirst() && !prototype.canReadAgain())) break;
    piece = prototype.readPiece(buffer);
  }
  const bool differs = pass && pass->sink.differs();
  if (readWhole && !differs && (expansionFailure_ || replacement_->matchedWhole())) return true;

  written_ = 0;
  expansionFailure_.reset();
  if (onFirst()) {
    piece = first;
  } else {
    prototype.rewind();
    piece = prototype.readPiece(buffer);
  }
  return false;
}

void TargetWriter::writeOut(Prototype& prototype, std::span<char> buffer, std::string_view piece) {
  std::optional<Pass> pass;
  platform::FileReplacement* replacement = replacement_ ? &*replacement_ : nullptr;
  expansionStep([&] { pass.emplace(replacement, ReplacementSink::Mode::writing, written_, list_, system_.Memory()); });
  for (; !piece.empty(); piece = prototype.readPiece(buffer)) {
    expansionStep([&] { pass->expander.feed(piece); });
  }
  expansionStep([&] { pass->expander.finish(); });
}

std::size_t TargetWriter::commit() {
  std::optional<platform::ReplaceOutcome> outcome;
  if (!expansionFailure_) outcome = replacement_->commit();
  // Done with either way, so that a replacement that failed leaves no temporary file behind.
  replacement_.reset();
  if (expansionFailure_) throw Failure(*expansionFailure_);
  switch (*outcome) {
    case platform::ReplaceOutcome::replaced: return written_;
    case platform::ReplaceOutcome::notOpened: throw Failure(failure::ETAR, info_.target);
    default: throw Failure(failure::WTAR, info_.target);
  }
}

}  // namespace quillet
