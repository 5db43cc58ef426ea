#include "run/target_phase.h"

#include "target/prototype.h"
#include "target/target_writer.h"

namespace quillet {

void targetPhase(platform::System& system, const Reporter& reporter, const KeywordList& list,
                 const RevisionInfo& info) {
  reporter.progress("Reading prototype file: \"%s\" ... ", info.proto);
  Prototype prototype = reporter.step([&] { return Prototype(system, info.proto); });
  reporter.progress("%ld bytes read.\n", prototype.size());

  reporter.progress("Writing target file: \"%s\" ... ", info.target);
  const std::size_t written = reporter.step([&] { return writeTarget(system, prototype, list, info); });
  reporter.progress("%ld bytes written\nQuillet is done.\n", written);
}

}  // namespace quillet
