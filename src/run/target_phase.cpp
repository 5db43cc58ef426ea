#include "run/target_phase.h"

#include "target/prototype.h"
#include "target/target_writer.h"

namespace quillet {

void targetPhase(platform::System& system, const Reporter& reporter, const KeywordList& list,
                 const RevisionInfo& info) {
  // The prototype is read, expanded and written out in one pass; the writer keeps the failures of
  // the writing for the second step, so that each is told under its own line.
  TargetWriter writer(system, list, info);
  reporter.progressOnPath("Reading prototype file: \"%s\" ... ", info.proto);
  const std::int64_t read = reporter.step([&] {
    Prototype prototype(system, info.proto);
    return writer.expand(prototype);
  });
  reporter.progress("%ld bytes read.\n", read);

  reporter.progressOnPath("Writing target file: \"%s\" ... ", info.target);
  const std::size_t written = reporter.step([&] { return writer.commit(); });
  reporter.progress("%ld bytes written\nQuillet is done.\n", written);
}

}  // namespace quillet
