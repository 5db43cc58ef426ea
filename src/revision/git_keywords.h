#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"

namespace quillet {

// The keywords that come from git, in the order of GitKeywords' table.
inline constexpr std::array<std::string_view, 7> gitKeywordNames{"GITHASH",  "GITSHORT",    "GITDATE", "GITBRANCH",
                                                                 "GITCOUNT", "GITDESCRIBE", "GITDIRTY"};

// Whether `name` is one of gitKeywordNames.
bool isGitKeyword(std::string_view name);

// The git keywords of the repository that holds the revision file, each asked of git only when a
// name is first looked up, so that a run that names none starts no process, and keywords that one
// git command gives together cost one process. The commands of the keywords that the expected
// text names (see expect) start with those of the first keyword looked up, side by side, so that
// the two that walk the history (GITCOUNT's and GITDESCRIBE's) cost the longer of them, not both.
// Git runs from the PATH without a shell, with GIT_OPTIONAL_LOCKS=0, so that parallel builds never
// wait for each other's index.lock.
//
// The dirty state (GITDIRTY, and the "-dirty" of GITDESCRIBE) leaves out the run's own files, the
// revision file and the targets: a run that raises a counter writes them, and must stamp what a
// run that only previews the raise says. GITCOUNT gives nothing in a shallow clone, whose count
// another clone would not share.
//
// As a resolver, it gives git's value of a git keyword, ahead of a revision-file line of that
// name; but a define (a derived entry of the list) hides git, and when git gives nothing (no git,
// no repository that git trusts, no commit, a shallow clone for GITCOUNT) the list's entry
// stands. It never fails a run.
class GitKeywords final : public KeywordResolver {
 public:
  // `target`, empty when the run has none, is the other file that the run writes, and `moreTargets`
  // the ones after it. The paths must outlive the object.
  GitKeywords(platform::System& system, std::string_view revisionPath, std::string_view target,
              std::span<const StampedFile> moreTargets = {});

  const KeywordEntry* resolve(std::string_view name, const KeywordEntry* listed) override;

  // A git keyword that `text` names in a placeholder, and `list` does not define, is expected.
  void expect(std::string_view text, const KeywordList& list) override {
    expected_ = text;
    expectedList_ = &list;
  }

  // Why git gave no value to a keyword that asked for one; empty while none was refused.
  const std::string& shortfall() const { return shortfall_; }

  // Why git gave nothing to the git keyword `name`, which it did not give: the shortfall, or
  // what keeps that one keyword from being given.
  std::string_view whyNothing(std::string_view name) const;

  // The git commands (see the table in git_keywords.cpp).
  static constexpr std::size_t queryCount = 5;

 private:
  // The entry that git gives the git keyword of gitKeywordNames[index], or `listed` when it gives
  // nothing. Apart from resolve, so that the other names, which every placeholder looks up, cost
  // no more than a look at the name.
  const KeywordEntry* gitEntry(std::size_t index, const KeywordEntry* listed);
  // Runs, together, the commands that the keyword of gitKeywordNames[index] and the expected ones
  // need and that have not run.
  void runNeeded(std::size_t index);
  // The commands that the expected keywords need, as bits of the commands' indices.
  unsigned expectedQueries() const;
  // Runs, together, the commands of `queries` (as bits) that have not run.
  void runQueries(unsigned queries);
  // Keeps the output of the command `query`, or tells why it gives none.
  void take(std::size_t query, std::optional<platform::ProgramResult>& result);
  // The output of the command `query`, which runs once, at the first call; nullopt when git did
  // not start or refused it.
  const std::optional<std::string>& output(std::size_t query);
  // The value of the git keyword of gitKeywordNames[index], asked of git.
  std::optional<std::string> valueOf(std::size_t index);
  std::optional<std::string> dirtyState();
  std::optional<std::string> dirtyOf(const std::optional<std::string>& statusText);
  bool shallow();
  // Whether a file that the status names by its path from the directory is one that the run writes.
  bool isOwnFile(std::string_view pathFromDirectory);
  // Runs "git -C <directory>" with each of `commands`, together; for each, nullopt when git did
  // not start, or may not since one was killed. Tells why a git that was killed gives nothing.
  std::vector<std::optional<platform::ProgramResult>> runGit(
      std::span<const std::span<const std::string_view>> commands);
  // Learns, after a command that git refused, why it gives nothing, for the VERBOSE line.
  void explainRefusal();
  // Keeps the first reason told: the later ones follow from it.
  void noteShortfall(std::string_view why);

  // What git was asked and what it gave.
  struct Answers {
    explicit Answers(std::string gitDirectory) : directory(std::move(gitDirectory)) {}

    std::string directory;  // that git runs in: the revision file's
    std::array<bool, queryCount> ran{};
    std::array<std::optional<std::string>, queryCount> outputs;
    std::array<bool, gitKeywordNames.size()> asked{};
    std::array<std::optional<std::string>, gitKeywordNames.size()> values;
    std::array<KeywordEntry, gitKeywordNames.size()> entries;
  };
  // The answers, made at the first lookup of a git keyword: a run that names none pays nothing
  // for them.
  Answers& answers();

  platform::System& system_;
  std::array<std::string_view, 2> ownFiles_;  // the revision file and the target, as the run names them
  std::span<const StampedFile> moreTargets_;
  std::optional<Answers> answers_;
  std::string_view expected_;  // see expect
  const KeywordList* expectedList_ = nullptr;
  std::string shortfall_;
  bool statusCut_ = false;  // the status's listing was cut at the output limit
  bool stalled_ = false;    // a git was killed at the time limit, or for a signal: no other starts
};

// The directory that holds the file at `path`, as git -C takes it: "." for a bare file name.
std::string directoryOf(std::string_view path);

}  // namespace quillet
