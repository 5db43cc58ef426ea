#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "failure.h"
#include "platform/replace_file.h"
#include "platform/system.h"
#include "revision/keyword_list.h"
#include "stamp/lookup_cache.h"
#include "stamp/prototype.h"
#include "stamp/target_guard.h"

namespace quillet {

// Writes the target file at `target` from the prototype, in one pass that reads, expands and
// writes a piece at a time, and then puts the expansion in place of the target, atomically.
//
// Builds run it over and over with nothing to change, so an existing target is first only compared
// with the expansion, and a target that stays the same is never written. When the expansion's
// first piece differs, the writing begins with it. When a later one does, the expansion starts
// again, written: from the first piece of the prototype, still at hand when nothing more was
// read, or else from the prototype read again. A prototype that cannot be read again is compared
// no further than its first piece.
//
// The pass is split in two so that each failure can be told under its own step, as if the
// prototype had been read whole before the target was opened: expand() throws only the failures
// of reading; the failures of the expansion and of opening the target wait for commit(), and
// come out there in the order in which they would have struck: a failed expansion, then a target
// that did not open, then a target that could not be written. In every such case an existing
// target keeps its content.
class TargetWriter {
 public:
  // `resolver`, when given, settles the names of the placeholders (see LookupCache). `oldTarget`,
  // when given, is the target as guardTarget found it.
  TargetWriter(platform::System& system, const KeywordList& list, const std::string& target,
               KeywordResolver* resolver = nullptr, GuardedTarget oldTarget = {});

  // Reads the prototype to its end, expanding it into the target's replacement, and returns the
  // bytes read. Throws Failure RPRO or SPRO (see Prototype::readPiece), and std::bad_alloc when
  // there is no memory for the reading. Once the expansion has failed the rest is only read.
  std::int64_t expand(Prototype& prototype);

  // Puts the expansion in place of the target and returns what it wrote. Throws Failure KEYL
  // for an overlong placeholder name, MEM when memory ran out for the expansion, ETAR when the
  // target did not open for writing, and WTAR when writing it failed.
  platform::WrittenFile commit();

 private:
  // Runs one step of the expansion, keeping the failure that it throws for commit().
  template <typename Step>
  void expansionStep(Step&& step);

  enum class PassMode {
    compare,  // compare with the old target first, and write from the first piece that differs
    write,    // write from the start
  };
  enum class PassOutcome {
    decided,     // the target was written whole, it stays as it is, or the expansion failed
    startAgain,  // a piece after the first differed: the expansion must start again, written
  };

  // Expands the prototype from its first piece, which `piece` holds, into the replacement (see
  // ReplacementSink). After startAgain, `piece` holds the prototype's first piece again.
  PassOutcome runPass(Prototype& prototype, std::span<char> buffer, std::string_view& piece, PassMode mode);

  platform::System& system_;
  const KeywordList& list_;
  const std::string& target_;
  KeywordResolver* resolver_;
  GuardedTarget oldTarget_;  // its file until the replacement begins
  std::optional<platform::FileReplacement> replacement_;
  std::optional<FailureCode> expansionFailure_;
  std::size_t written_ = 0;
};

}  // namespace quillet
