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
// the whole expansion still runs and a failure in it is found before that of the target.
class ReplacementSink final : public ExpansionSink {
 public:
  ReplacementSink(platform::FileReplacement* replacement, std::size_t& written)
      : replacement_(replacement), written_(written) {}

  void write(std::string_view piece) override {
    if (replacement_ != nullptr && replacement_->opened()) replacement_->write(piece);
    written_ += piece.size();
  }

 private:
  platform::FileReplacement* replacement_;
  std::size_t& written_;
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
  std::pmr::memory_resource& memory = system_.Memory();
  const text::MemoryBlock buffer(memory, bufferSize);

  std::optional<ReplacementSink> sink;
  std::optional<PlaceholderExpander> expander;
  expansionStep([&] {
    replacement_.emplace(system_, info_.target);
    sink.emplace(&*replacement_, written_);
    expander.emplace(list_, *sink, memory);
  });
  while (true) {
    const std::string_view piece = prototype.readPiece(buffer.bytes());
    if (piece.empty()) break;
    expansionStep([&] { expander->feed(piece); });
  }
  expansionStep([&] { expander->finish(); });
  return prototype.bytesRead();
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
