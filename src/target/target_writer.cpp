#include "target/target_writer.h"

#include <algorithm>

#include "platform/replace_file.h"
#include "target/placeholder_expansion.h"
#include "text/failure.h"

namespace quillet {
namespace {

// Large enough that reads are few, small enough to stay in the cache.
constexpr std::size_t readSize = 128 * 1024;

class ReplacementSink final : public ExpansionSink {
 public:
  explicit ReplacementSink(platform::FileReplacement& replacement) : replacement_(replacement) {}

  void write(std::string_view piece) override {
    replacement_.write(piece);
    written_ += piece.size();
  }

  std::size_t written() const { return written_; }

 private:
  platform::FileReplacement& replacement_;
  std::size_t written_ = 0;
};

}  // namespace

std::size_t writeTarget(platform::System& system, Prototype& prototype, const KeywordList& list,
                        const RevisionInfo& info) {
  platform::FileReplacement replacement(system, info.target);
  if (!replacement.opened()) throw Failure(failure::ETAR, info.target);
  ReplacementSink sink(replacement);
  PlaceholderExpander expander(list, sink, system.Memory());
  // A small prototype needs no more buffer than itself, and one byte to find its end.
  const auto bufferSize = static_cast<std::size_t>(std::min<std::int64_t>(readSize, prototype.size() + 1));
  std::pmr::string buffer(bufferSize, '\0', &system.Memory());
  while (true) {
    const std::string_view piece = prototype.readPiece(buffer);
    if (piece.empty()) break;
    expander.feed(piece);
  }
  expander.finish();
  switch (replacement.commit()) {
    case platform::ReplaceOutcome::replaced: return sink.written();
    case platform::ReplaceOutcome::notOpened: throw Failure(failure::ETAR, info.target);
    case platform::ReplaceOutcome::notWritten: break;
  }
  throw Failure(failure::WTAR, info.target);
}

}  // namespace quillet
