#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "revision/keyword_list.h"

namespace quillet {

// The keywords that come from git, in the order of GitKeywords' table.
inline constexpr std::array<std::string_view, 7> gitKeywordNames{"GITHASH",  "GITSHORT",    "GITDATE", "GITBRANCH",
                                                                 "GITCOUNT", "GITDESCRIBE", "GITDIRTY"};

// Whether `name` is one of gitKeywordNames.
bool isGitKeyword(std::string_view name);

// The git keywords of the repository that holds a directory, each asked of git only when a name
// is first looked up, so that a run that names none starts no process, and keywords that one git
// command gives together cost one process. Git runs from the PATH without a shell, with
// GIT_OPTIONAL_LOCKS=0, so that parallel builds never wait for each other's index.lock.
//
// As a resolver, it gives git's value of a git keyword, ahead of a revision-file line of that
// name; but a define (a derived entry of the list) hides git, and when git gives nothing (no git,
// no repository that git trusts, no commit) the list's entry stands. It never fails a run.
class GitKeywords final : public KeywordResolver {
 public:
  GitKeywords(platform::System& system, std::string directory);

  const KeywordEntry* resolve(std::string_view name, const KeywordEntry* listed) override;

  // Why git gave no value to a keyword that asked for one; empty while none was refused.
  const std::string& shortfall() const { return shortfall_; }

  // The git commands, each giving one or more keywords (see the table in git_keywords.cpp).
  static constexpr std::size_t queryCount = 5;

 private:
  // Runs the command `query` once, filling the values it gives; a second call does nothing.
  void run(std::size_t query);
  void fill(std::size_t query, std::string_view output);
  // Runs "git -C <directory>" with `arguments`; nullopt when git did not start.
  std::optional<platform::ProgramResult> runGit(std::span<const std::string_view> arguments);
  // Learns, after a command that git refused, why it gives nothing, for the VERBOSE line.
  void explainRefusal();
  // Keeps the first reason told: the later ones follow from it.
  void noteShortfall(std::string_view why);

  platform::System& system_;
  std::string directory_;
  std::array<bool, queryCount> ran_{};
  std::array<std::optional<std::string>, gitKeywordNames.size()> values_;
  std::array<KeywordEntry, gitKeywordNames.size()> entries_;
  std::string shortfall_;
};

// The directory that holds the file at `path`, as git -C takes it: "." for a bare file name.
std::string directoryOf(std::string_view path);

}  // namespace quillet
