#pragma once

#include <memory>
#include <string>

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/late_keywords.h"
#include "run/reporter.h"
#include "stamp/prototype.h"
#include "stamp/target_guard.h"

namespace quillet {

// Tells, with VERBOSE, why git gave a keyword nothing, when it did.
void reportGitShortfall(const Reporter& reporter, const GitKeywords& git);

// Which placeholders that gave nothing a run tells, each on a line of its own.
enum class EmptyPlaceholderLines {
  gitKeywords,  // those of git keywords, which the user can mend in the repository
  all,          // every one, that of a name that is no keyword included: VERBOSE or a dry run
};

// Reads the prototype at `proto` and looks up its placeholders, before anything is written: throws
// Failure PVAL for the first that gives nothing, and as findEmptyPlaceholders does.
void requirePlaceholderValues(platform::System& system, const KeywordList& list, const std::string& proto,
                              LateKeywords& keywords);

// What every target of a run is generated with. The git keywords come from `keywords`, as the
// moment's do; the placeholders that gave nothing are told as `lines` says.
struct TargetRun {
  platform::System& system;
  const Reporter& reporter;
  const KeywordList& list;
  LateKeywords& keywords;
  EmptyPlaceholderLines lines;
};

// A target's prototype and old file as the guards opened them (see openPrototypeFile and
// guardTarget), for its target phase.
struct GuardedFiles {
  PrototypeFile prototype;
  GuardedTarget oldTarget;
};

// Reads the prototype at `proto` and writes the file at `target` from it. Throws the Failure of the step that
// failed, in the order of the steps: reading (OPRO, RPRO, SPRO), then writing (KEYL, MEM, ETAR,
// WTAR); std::bad_alloc when memory for the reading is exhausted. An existing target then keeps
// its content.
// When git gave a keyword nothing, a VERBOSE line after the prototype's says why, and the placeholders that gave
// nothing are told after it, each with its line. `opened` is what the guards opened for these two
// paths. Returns whether the target was replaced or left as it was (ReplaceOutcome::unchanged).
platform::ReplaceOutcome targetPhase(const TargetRun& run, const std::string& target, const std::string& proto,
                                     GuardedFiles opened);

}  // namespace quillet
