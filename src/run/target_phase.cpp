#include "run/target_phase.h"

#include <algorithm>

#include "run/failure_report.h"
#include "stamp/empty_placeholders.h"
#include "stamp/prototype.h"
#include "stamp/target_writer.h"

namespace quillet {
namespace {

Failure emptyValue(const EmptyPlaceholder& placeholder, std::int64_t line) {
  return Failure(failure::PVAL, placeholder.name, placeholder.why, line);
}

// The expansion noted which names gave nothing, but not where: that is learnt by reading the
// prototype again, which only a run with something to tell does. A prototype that cannot be read
// again has its placeholders told without their lines.
void reportEmptyPlaceholders(const TargetRun& run, const std::string& proto, const EmptyPlaceholderWatch& watch) {
  const auto told = [&](const EmptyPlaceholder& placeholder) {
    return run.lines == EmptyPlaceholderLines::all || isGitKeyword(placeholder.name);
  };
  if (std::ranges::none_of(watch.found(), told)) return;
  EmptyPlaceholderWatch located(run.keywords);
  try {
    findEmptyPlaceholders(run.system, proto, run.list, located);
  } catch (const Failure&) {
    // The lines found before the failure are told; the expansion's own failure comes later.
  }
  for (const EmptyPlaceholder& placeholder : watch.found()) {
    if (!told(placeholder)) continue;
    const auto at = std::ranges::find(located.found(), placeholder.name, &EmptyPlaceholder::name);
    reportEmptyValue(run.system, emptyValue(placeholder, at == located.found().end() ? 0 : at->line));
  }
}

}  // namespace

void reportGitShortfall(const Reporter& reporter, const GitKeywords& git) {
  if (!git.shortfall().empty()) reporter.progress("Git gives no keywords: %s.\n", git.shortfall());
}

void requirePlaceholderValues(platform::System& system, const KeywordList& list, const std::string& proto,
                              LateKeywords& keywords) {
  EmptyPlaceholderWatch watch(keywords);
  findEmptyPlaceholders(system, proto, list, watch);
  if (!watch.found().empty()) throw emptyValue(watch.found().front(), watch.found().front().line);
}

platform::ReplaceOutcome targetPhase(const TargetRun& run, const std::string& target, const std::string& proto,
                                     GuardedFiles opened) {
  // The prototype is read, expanded and written out in one pass; the writer keeps the failures of
  // the writing for the second step, so that each is told under its own line.
  const Reporter& reporter = run.reporter;
  EmptyPlaceholderWatch watch(run.keywords);
  TargetWriter writer(run.system, run.list, target, &watch, std::move(opened.oldTarget));
  reporter.progressOnPath("Reading prototype file: \"%s\" ... ", proto);
  const std::int64_t read = reporter.step([&] {
    Prototype prototype(proto, std::move(opened.prototype));
    return writer.expand(prototype);
  });
  reporter.progress("%ld bytes read.\n", read);
  reportGitShortfall(reporter, run.keywords.git());
  reportEmptyPlaceholders(run, proto, watch);

  reporter.progressOnPath("Writing target file: \"%s\" ... ", target);
  const platform::WrittenFile written = reporter.step([&] { return writer.commit(); });
  reporter.progress("%ld bytes %s\n", written.bytes, reporter.written());
  reporter.droppedAcl(written, target);
  return written.outcome;
}

}  // namespace quillet
