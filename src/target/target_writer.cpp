#include "target/target_writer.h"

#include "platform/replace_file.h"
#include "target/placeholder_expansion.h"
#include "text/failure.h"

namespace quillet {

std::size_t writeTarget(platform::System& system, std::string_view prototype, const KeywordList& list,
                        const RevisionInfo& info) {
  const std::pmr::string expansion = expandPrototype(prototype, list, system.Memory());
  switch (platform::replaceFile(system, info.target, expansion)) {
    case platform::ReplaceOutcome::replaced: return expansion.size();
    case platform::ReplaceOutcome::notOpened: throw Failure(failure::ETAR, info.target);
    case platform::ReplaceOutcome::notWritten: throw Failure(failure::WTAR, info.target);
  }
  throw Failure(failure::WTAR, info.target);
}

}  // namespace quillet
