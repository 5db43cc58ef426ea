#include "target/target_writer.h"

#include <algorithm>
#include <new>

#include "target/placeholder_expansion.h"
#include "text/memory_block.h"

namespace quillet {
namespace {

// Large enough that reads are few, small enough to stay in the cache.
constexpr std::size_t readSize = 128 * 1024;

// Hands the expansion to the replacement, or counts it only when the target did not open, so that
// the whole expansion still runs and a failure in it is found before that of the target. Comparing,
// it compares each piece with the old target until one differs. When the first piece differs,
// nothing has been lost, and it goes on writing from there; when a later one does, what matched
// went nowhere, and the expansion must start again.
class ReplacementSink final : public ExpansionSink {
 public:
  ReplacementSink(platform::FileReplacement* replacement, bool comparing, std::size_t& written)
      : replacement_(replacement), comparing_(comparing), written_(written) {}

  void write(std::string_view piece) override {
    const std::size_t before = written_;
    written_ += piece.size();
    if (replacement_ == nullptr || !replacement_->opened() || differs_) return;
    if (comparing_) {
      if (replacement_->match(piece)) return;
      differs_ = before > 0;
      if (differs_) return;
      comparing_ = false;
    }
    replacement_->write(piece);
  }

  bool comparing() const { return comparing_; }
  // Whether a piece after the first differs from the old target: the expansion must start again.
  bool differs() const { return differs_; }

 private:
  platform::FileReplacement* replacement_;
  bool comparing_;
  std::size_t& written_;
  bool differs_ = false;
};

// One pass of the expansion over the prototype, into the replacement.
struct Pass {
  Pass(platform::FileReplacement* replacement, bool comparing, std::size_t& written, const KeywordList& list,
       std::pmr::memory_resource& memory, KeywordResolver* resolver)
      : sink(replacement, comparing, written), expander(list, sink, memory, resolver) {}

  ReplacementSink sink;
  PlaceholderExpander expander;
};

}  // namespace

TargetWriter::TargetWriter(platform::System& system, const KeywordList& list, const RevisionInfo& info,
                           KeywordResolver* resolver)
    : system_(system), list_(list), info_(info), resolver_(resolver) {}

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
  const bool comparing = !expansionFailure_ && replacement_->comparable();
  if (!runPass(prototype, buffer.bytes(), piece, comparing)) runPass(prototype, buffer.bytes(), piece, false);
  return prototype.bytesRead();
}

bool TargetWriter::runPass(Prototype& prototype, std::span<char> buffer, std::string_view& piece, bool comparing) {
  const std::string_view first = piece;  // in the buffer until another piece is read
  const auto onFirst = [&] { return prototype.bytesRead() == static_cast<std::int64_t>(first.size()); };
  platform::FileReplacement* replacement = replacement_ ? &*replacement_ : nullptr;
  std::optional<Pass> pass;
  expansionStep([&] { pass.emplace(replacement, comparing, written_, list_, system_.Memory(), resolver_); });
  const auto stillComparing = [&] { return pass && pass->sink.comparing(); };
  bool readWhole = false;
  while (true) {
    if (piece.empty()) {
      expansionStep([&] { pass->expander.finish(); });
      readWhole = true;
      break;
    }
    expansionStep([&] { pass->expander.feed(piece); });
    if (pass && pass->sink.differs()) break;  // what matched went nowhere
    // Another piece takes the first one's place in the buffer.
    if (stillComparing() && onFirst() && !prototype.canReadAgain()) break;
    piece = prototype.readPiece(buffer);
  }
  const bool differs = pass && pass->sink.differs();
  if (readWhole && !differs && (!stillComparing() || expansionFailure_ || replacement_->matchedWhole())) {
    return true;
  }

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
