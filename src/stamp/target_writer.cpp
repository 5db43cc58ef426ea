#include "stamp/target_writer.h"

#include <algorithm>
#include <new>

#include "stamp/placeholder_expansion.h"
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
  enum class State {
    comparing,     // every piece so far is the old target's
    writing,       // the new content goes to the replacement
    differedLate,  // a piece after the first differed from the old target
  };

  // `oldStart`: the old target's first bytes, as the guard read them.
  ReplacementSink(platform::FileReplacement* replacement, State start, std::size_t& written, std::string_view oldStart)
      : replacement_(replacement), state_(start), written_(written), oldStart_(oldStart) {}

  void write(std::string_view piece) override {
    const bool firstPiece = written_ == 0;
    written_ += piece.size();
    if (replacement_ == nullptr || !replacement_->opened() || state_ == State::differedLate) return;
    if (state_ == State::comparing) {
      // Bytes read before may tell a difference, never a match: the file may have changed since.
      if (!(firstPiece && differsFromOldStart(piece)) && replacement_->match(piece)) return;
      if (!firstPiece) {
        state_ = State::differedLate;
        return;
      }
      state_ = State::writing;
    }
    replacement_->write(piece);
  }

  State state() const { return state_; }

 private:
  bool differsFromOldStart(std::string_view piece) const {
    const std::size_t common = std::min(piece.size(), oldStart_.size());
    return piece.substr(0, common) != oldStart_.substr(0, common);
  }

  platform::FileReplacement* replacement_;
  State state_;
  std::size_t& written_;
  std::string_view oldStart_;
};

// One pass of the expansion over the prototype, into the replacement.
struct Pass {
  Pass(platform::FileReplacement* replacement, ReplacementSink::State start, std::size_t& written,
       std::string_view oldStart, const KeywordList& list, std::pmr::memory_resource& memory, KeywordResolver* resolver)
      : sink(replacement, start, written, oldStart), expander(list, sink, memory, resolver) {}

  ReplacementSink sink;
  PlaceholderExpander expander;
};

// Takes the resolver's expected text (see KeywordResolver::expect) away when the expansion ends,
// however it ends: the pieces are in the expansion's buffer.
class ExpectedTextEnd {
 public:
  ExpectedTextEnd(KeywordResolver* resolver, const KeywordList& list) : resolver_(resolver), list_(list) {}
  ~ExpectedTextEnd() {
    if (resolver_ != nullptr) resolver_->expect({}, list_);
  }
  ExpectedTextEnd(const ExpectedTextEnd&) = delete;
  ExpectedTextEnd& operator=(const ExpectedTextEnd&) = delete;

 private:
  KeywordResolver* resolver_;
  const KeywordList& list_;
};

}  // namespace

TargetWriter::TargetWriter(platform::System& system, const KeywordList& list, const std::string& target,
                           KeywordResolver* resolver, GuardedTarget oldTarget)
    : system_(system), list_(list), target_(target), resolver_(resolver), oldTarget_(std::move(oldTarget)) {}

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
  const ExpectedTextEnd expectedTextEnd(resolver_, list_);

  // Read before the target is touched, so that a prototype refused at its first piece leaves
  // no trace beside it.
  std::string_view piece = prototype.readPiece(buffer.bytes());
  expansionStep([&] { replacement_.emplace(system_, target_, std::move(oldTarget_.file)); });
  const PassMode mode = !expansionFailure_ && replacement_->comparable() ? PassMode::compare : PassMode::write;
  if (runPass(prototype, buffer.bytes(), piece, mode) == PassOutcome::startAgain) {
    runPass(prototype, buffer.bytes(), piece, PassMode::write);
  }
  return prototype.bytesRead();
}

TargetWriter::PassOutcome TargetWriter::runPass(Prototype& prototype, std::span<char> buffer, std::string_view& piece,
                                                PassMode mode) {
  using State = ReplacementSink::State;
  const std::string_view first = piece;  // in the buffer until another piece is read
  const auto onFirst = [&] { return prototype.bytesRead() == static_cast<std::int64_t>(first.size()); };
  platform::FileReplacement* replacement = replacement_ ? &*replacement_ : nullptr;
  const State start = mode == PassMode::compare ? State::comparing : State::writing;
  std::optional<Pass> pass;
  expansionStep(
      [&] { pass.emplace(replacement, start, written_, oldTarget_.start, list_, system_.Memory(), resolver_); });
  // A pass that could not be made writes nothing and compares nothing.
  const auto state = [&] { return pass ? pass->sink.state() : State::writing; };

  enum class Reading { whole, differedLate, firstPieceOnly };
  Reading reading;
  while (true) {
    if (piece.empty()) {
      expansionStep([&] { pass->expander.finish(); });
      reading = Reading::whole;
      break;
    }
    if (resolver_ != nullptr) resolver_->expect(piece, list_);  // the names to come, at once
    expansionStep([&] { pass->expander.feed(piece); });
    if (state() == State::differedLate) {
      reading = Reading::differedLate;  // what matched went nowhere
      break;
    }
    // Another piece takes the first one's place in the buffer.
    if (state() == State::comparing && onFirst() && !prototype.canReadAgain()) {
      reading = Reading::firstPieceOnly;
      break;
    }
    piece = prototype.readPiece(buffer);
  }
  const bool oldTargetStays = state() == State::comparing && (expansionFailure_ || replacement_->matchedWhole());
  if (reading == Reading::whole && (state() == State::writing || oldTargetStays)) return PassOutcome::decided;

  written_ = 0;
  expansionFailure_.reset();
  if (onFirst()) {
    piece = first;
  } else {
    prototype.rewind();
    piece = prototype.readPiece(buffer);
  }
  return PassOutcome::startAgain;
}

platform::WrittenFile TargetWriter::commit() {
  std::optional<platform::ReplaceOutcome> outcome;
  if (!expansionFailure_) outcome = replacement_->commit();
  const platform::OpenFailure why =
      outcome == platform::ReplaceOutcome::notOpened ? replacement_->whyNotOpened() : platform::OpenFailure{};
  const platform::AccessAcl acl = replacement_->acl();
  // Done with either way, so that a replacement that failed leaves no temporary file behind.
  replacement_.reset();
  if (expansionFailure_) throw Failure(*expansionFailure_);
  switch (*outcome) {
    case platform::ReplaceOutcome::replaced:
    case platform::ReplaceOutcome::unchanged: return {.bytes = written_, .acl = acl, .outcome = *outcome};
    case platform::ReplaceOutcome::notOpened: throw Failure(failure::ETAR, target_, {}, why);
    default: throw Failure(failure::WTAR, target_);
  }
}

}  // namespace quillet
