#include "run/target_phase.h"

#include "target/prototype.h"
#include "target/target_writer.h"

namespace quillet {

void reportGitShortfall(const Reporter& reporter, const GitKeywords& git) {
  if (!git.shortfall().empty()) reporter.progress("Git gives no keywords: %s.\n", git.shortfall());
}

void targetPhase(platform::System& system, const Reporter& reporter, const KeywordList& list, const RevisionInfo& info,
                 GitKeywords& git, std::unique_ptr<platform::ReadableFile> prototypeFile) {
  // The prototype is read, expanded and written out in one pass; the writer keeps the failures of
  // the writing for the second step, so that each is told under its own line.
  TargetWriter writer(system, list, info, &git);
  reporter.progressOnPath("Reading prototype file: \"%s\" ... ", info.proto);
  const std::int64_t read = reporter.step([&] {
    Prototype prototype(info.proto, std::move(prototypeFile));
    return writer.expand(prototype);
  });
  reporter.progress("%ld bytes read.\n", read);
  reportGitShortfall(reporter, git);

  reporter.progressOnPath("Writing target file: \"%s\" ... ", info.target);
  const std::size_t written = reporter.step([&] { return writer.commit(); });
  reporter.progress("%ld bytes %s\nQuillet is done.\n", written, reporter.written());
}

}  // namespace quillet
