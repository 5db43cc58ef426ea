#include "revision/git_keywords.h"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "revision/derived_keywords.h"
#include "text/paths.h"

namespace quillet {
namespace {

// The git commands.
enum Query : std::size_t { head, branch, count, describe, dirty, queries };

// Their arguments after "git -C <directory>". Each is the program's own text: the directory, which
// -C takes as its value whatever it begins with, is the only one from the user.
constexpr std::string_view headArguments[] = {"rev-list", "--max-count=1", "--format=%H%n%h%n%ct", "HEAD", "--"};
constexpr std::string_view branchArguments[] = {"rev-parse", "--symbolic-full-name", "HEAD"};
constexpr std::string_view countArguments[] = {"rev-list", "--count", "HEAD", "--"};
constexpr std::string_view describeArguments[] = {"describe", "--tags", "--always", "--dirty"};
// v2 with --branch tells a repository without a commit by "# branch.oid (initial)".
constexpr std::string_view dirtyArguments[] = {"status", "--porcelain=v2", "--branch", "--untracked-files=no"};
constexpr std::array<std::span<const std::string_view>, queries> queryArguments{
    headArguments, branchArguments, countArguments, describeArguments, dirtyArguments};
// Asked after a command failed: whether git finds a repository at all.
constexpr std::string_view repositoryProbeArguments[] = {"rev-parse", "--git-dir"};

// Why git gives no keywords, as the VERBOSE line tells it.
constexpr std::string_view gitDidNotStart = "git did not start";
constexpr std::string_view noTrustedRepository = "no repository that git trusts holds the revision file";
constexpr std::string_view noCommit = "the repository has no commit";

// What git answers for each keyword: the command that gives it, and the line of its output.
struct GitSource {
  Query query;
  std::size_t line;
};

// In the order of gitKeywordNames; rev-list prints a "commit" line before its format.
constexpr std::array<GitSource, gitKeywordNames.size()> sources{{
    {head, 1},
    {head, 2},
    {head, 3},
    {branch, 0},
    {count, 0},
    {describe, 0},
    {dirty, 0},
}};

std::string_view lineOf(std::string_view text, std::size_t line) {
  for (; line > 0; --line) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  return text.substr(0, text.find('\n'));
}

// The branch of rev-parse's full name of HEAD: none on a detached HEAD, which it names "HEAD".
std::string branchOf(std::string_view fullName) {
  constexpr std::string_view heads = "refs/heads/";
  return fullName.starts_with(heads) ? std::string(fullName.substr(heads.size())) : std::string();
}

// GITDIRTY from the status: changed tracked files list lines that do not begin with "#".
std::optional<std::string> dirtyOf(std::string_view status) {
  if (status.find("# branch.oid (initial)\n") != std::string_view::npos) return std::nullopt;
  for (std::size_t at = 0; at < status.size();) {
    if (status[at] != '#') return "1";
    const auto end = status.find('\n', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return "0";
}

std::optional<std::string> dateOf(std::string_view commitTime) {
  const std::optional<std::int64_t> seconds = parseEpochSeconds(commitTime);
  if (!seconds) return std::nullopt;
  return dateText(currentSeconds(platform::utcDateStamp(*seconds)));
}

constexpr std::size_t indexOf(std::string_view name) {
  return static_cast<std::size_t>(std::ranges::find(gitKeywordNames, name) - gitKeywordNames.begin());
}

}  // namespace

bool isGitKeyword(std::string_view name) { return name.starts_with("GIT") && indexOf(name) < gitKeywordNames.size(); }

std::string directoryOf(std::string_view path) { return text::directoryPart(path); }

GitKeywords::GitKeywords(platform::System& system, std::string directory)
    : system_(system), directory_(std::move(directory)) {}

static_assert(GitKeywords::queryCount == queries);

const KeywordEntry* GitKeywords::resolve(std::string_view name, const KeywordEntry* listed) {
  if ((listed != nullptr && listed->derived) || !isGitKeyword(name)) return listed;
  const std::size_t index = indexOf(name);
  run(sources[index].query);
  if (!values_[index]) return listed;
  entries_[index] = {.name = gitKeywordNames[index], .value = *values_[index]};
  return &entries_[index];
}

void GitKeywords::run(std::size_t query) {
  if (ran_[query]) return;
  ran_[query] = true;
  const std::optional<platform::ProgramResult> result = runGit(queryArguments[query]);
  if (!result) return noteShortfall(gitDidNotStart);
  if (result->exitCode != 0) return explainRefusal();
  fill(query, result->standardOutput);
}

std::optional<platform::ProgramResult> GitKeywords::runGit(std::span<const std::string_view> arguments) {
  std::vector<std::string> words{"git", "-C", directory_};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // A run that only reads takes no lock that a build's own git command could meet.
  const std::string environment[] = {"GIT_OPTIONAL_LOCKS=0"};
  return system_.RunProgram(words, environment);
}

void GitKeywords::fill(std::size_t query, std::string_view output) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].query != query) continue;
    const std::string_view line = lineOf(output, sources[i].line);
    switch (sources[i].query) {
      case head: values_[i] = i == indexOf("GITDATE") ? dateOf(line) : std::string(line); break;
      case branch: values_[i] = branchOf(line); break;
      case dirty: values_[i] = dirtyOf(output); break;
      case count:
      case describe:
      case queries: values_[i] = std::string(line); break;
    }
  }
  if (query == dirty && !values_[indexOf("GITDIRTY")]) noteShortfall(noCommit);
}

void GitKeywords::explainRefusal() {
  if (!shortfall_.empty()) return;
  // git's own message is kept out of the run's; whether it finds a repository tells the two
  // common causes apart.
  const auto probe = runGit(repositoryProbeArguments);
  noteShortfall(probe && probe->exitCode == 0 ? noCommit : noTrustedRepository);
}

void GitKeywords::noteShortfall(std::string_view why) {
  if (shortfall_.empty()) shortfall_ = why;
}

}  // namespace quillet
