#include "revision/git_keywords.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iterator>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "revision/derived_keywords.h"
#include "text/paths.h"

namespace quillet {
namespace {

using namespace std::string_view_literals;

// The git commands.
enum Query : std::size_t { head, repository, count, describe, status, queries };

// Their arguments after "git -C <directory>". Each is the program's own text: the directory, which
// -C takes as its value whatever it begins with, is the only one from the user.
constexpr std::string_view headArguments[] = {"rev-list", "--max-count=1", "--format=%H%n%h%n%ct", "HEAD", "--"};
// One process tells whether the clone is shallow and the full name of HEAD.
constexpr std::string_view repositoryArguments[] = {"rev-parse", "--is-shallow-repository", "--symbolic-full-name",
                                                    "HEAD"};
constexpr std::string_view countArguments[] = {"rev-list", "--count", "HEAD", "--"};
// Without --dirty: the dirty state is the status's, which leaves the run's own files out.
constexpr std::string_view describeArguments[] = {"describe", "--tags", "--always"};
// v2 with --branch tells a repository without a commit by "# branch.oid (initial)". Without -z its
// paths, quoted when unusual, start from the directory that git runs in, whatever the user's
// configuration says: no other command need tell the way up to the top of the work tree.
constexpr std::string_view statusArguments[] = {"-c",       "status.relativePaths=true", "status", "--porcelain=v2",
                                                "--branch", "--untracked-files=no"};
constexpr std::array<std::span<const std::string_view>, queries> queryArguments{
    headArguments, repositoryArguments, countArguments, describeArguments, statusArguments};
// Asked after a command failed: whether git finds a repository at all.
constexpr std::string_view repositoryProbeArguments[] = {"rev-parse", "--git-dir"};

// The variables that tell git which repository to use and how to read it, as git names them
// (`git rev-parse --local-env-vars`) and clears them itself when it enters another repository:
// set by a hook or a script that runs the build, they would point git away from the revision
// file's repository, or past its ownership check. Each is removed from git's environment.
constexpr std::string_view repositoryVariables[] = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_SHALLOW_FILE",
    "GIT_COMMON_DIR",
};

// The lines of the repository query's output.
enum RepositoryLine : std::size_t { shallowLine, headNameLine };

// Why git gives no keywords, as the VERBOSE line tells it.
constexpr std::string_view gitDidNotStart = "git did not start";
constexpr std::string_view noTrustedRepository = "no repository that git trusts holds the revision file";
constexpr std::string_view noCommit = "the repository has no commit";
constexpr std::string_view shallowClone =
    "the repository is a shallow clone, which lacks commits that GITCOUNT counts (git fetch --unshallow fetches "
    "them)";
constexpr std::string_view noValue = "git gave no value";
constexpr std::string_view interrupted = "git was ended for a signal to the run";

// Why a git that met a limit gives nothing.
std::string overLimit(platform::ProgramEnd end) {
  using platform::programLimits;
  if (end == platform::ProgramEnd::overflowed) {
    return "git printed more than " + std::to_string(programLimits.output / 1024) + " KiB";
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(programLimits.time);
  return "git did not end within " + std::to_string(seconds.count()) + " seconds";
}

enum Keyword : std::size_t { hash, shortHash, date, branch, commitCount, description, dirty };

constexpr unsigned bit(Query query) { return 1U << query; }

// The commands that each keyword needs, as bits. The count waits for the word that the clone is
// not shallow.
constexpr std::array<unsigned, gitKeywordNames.size()> keywordQueries{
    bit(head),                     // GITHASH
    bit(head),                     // GITSHORT
    bit(head),                     // GITDATE
    bit(repository),               // GITBRANCH
    bit(repository) | bit(count),  // GITCOUNT
    bit(describe) | bit(status),   // GITDESCRIBE
    bit(status),                   // GITDIRTY
};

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

std::optional<std::string> dateOf(std::string_view commitTime) {
  const std::optional<std::int64_t> seconds = parseEpochSeconds(commitTime);
  if (!seconds) return std::nullopt;
  return dateText(currentSeconds(platform::utcDateStamp(*seconds)));
}

// A path that the status quotes, as git quotes C strings: the escapes of C and three octal digits
// for any other byte; nullopt for text that git does not write.
std::optional<std::string> unquotedPath(std::string_view quoted) {
  // Each escape letter, then the byte it stands for.
  constexpr std::string_view escapes = "a\ab\bf\fn\nr\rt\tv\v\"\"\\\\";
  if (quoted.size() < 2 || !quoted.ends_with('"')) return std::nullopt;
  std::string path;
  for (std::size_t at = 1; at + 1 < quoted.size(); ++at) {
    if (quoted[at] != '\\') {
      path += quoted[at];
      continue;
    }
    ++at;
    constexpr std::size_t octalDigits = 3;
    if (at + octalDigits < quoted.size() && quoted[at] >= '0' && quoted[at] <= '3') {
      const std::string_view digits = quoted.substr(at, octalDigits);
      constexpr int octal = 8;
      unsigned byte = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), byte, octal);
      if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
      path += static_cast<char>(byte);
      at += octalDigits - 1;
      continue;
    }
    const std::size_t escape = escapes.find(quoted[at]);
    if (at + 1 == quoted.size() || escape == std::string_view::npos || escape % 2 != 0) return std::nullopt;
    path += escapes[escape + 1];
  }
  return path;
}

// The path of an ordinary changed entry of the status ("1 XY sub mH mI mW hH hI path"), or empty
// for any other record: a rename, a copy or a conflict is no change that a run's write makes.
std::string_view changedPath(std::string_view record) {
  constexpr std::size_t fieldsBeforePath = 8;
  if (!record.starts_with("1 ")) return {};
  std::size_t at = 0;
  for (std::size_t field = 0; field < fieldsBeforePath; ++field) {
    at = record.find(' ', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  return record.substr(at);
}

constexpr std::size_t indexOf(std::string_view name) {
  return static_cast<std::size_t>(std::ranges::find(gitKeywordNames, name) - gitKeywordNames.begin());
}

}  // namespace

bool isGitKeyword(std::string_view name) { return name.starts_with("GIT") && indexOf(name) < gitKeywordNames.size(); }

std::string directoryOf(std::string_view path) { return text::directoryPart(path); }

GitKeywords::GitKeywords(platform::System& system, std::string_view revisionPath, std::string_view target,
                         std::span<const StampedFile> moreTargets)
    : system_(system), ownFiles_{revisionPath, target}, moreTargets_(moreTargets) {}

static_assert(GitKeywords::queryCount == queries);

const KeywordEntry* GitKeywords::resolve(std::string_view name, const KeywordEntry* listed) {
  if ((listed != nullptr && listed->derived) || !isGitKeyword(name)) return listed;
  return gitEntry(indexOf(name), listed);
}

const KeywordEntry* GitKeywords::gitEntry(std::size_t index, const KeywordEntry* listed) {
  Answers& known = answers();
  if (!known.asked[index]) {
    runNeeded(index);
    known.values[index] = valueOf(index);
    known.asked[index] = true;
  }
  if (!known.values[index]) return listed;
  known.entries[index] = {.name = gitKeywordNames[index], .value = *known.values[index]};
  return &known.entries[index];
}

std::string_view GitKeywords::whyNothing(std::string_view name) const {
  if (indexOf(name) == commitCount && answers_ && answers_->outputs[repository] &&
      lineOf(*answers_->outputs[repository], shallowLine) == "true") {
    return shallowClone;
  }
  return shortfall_.empty() ? noValue : std::string_view(shortfall_);
}

GitKeywords::Answers& GitKeywords::answers() {
  if (!answers_) answers_.emplace(directoryOf(ownFiles_[0]));
  return *answers_;
}

std::optional<std::string> GitKeywords::valueOf(std::size_t index) {
  // The keywords that one line of one command gives.
  const auto lineOfQuery = [&](Query query, std::size_t line) -> std::optional<std::string> {
    const std::optional<std::string>& text = output(query);
    if (!text) return std::nullopt;
    return std::string(lineOf(*text, line));
  };
  switch (static_cast<Keyword>(index)) {
    case hash: return lineOfQuery(head, 1);  // rev-list prints a "commit" line before its format
    case shortHash: return lineOfQuery(head, 2);
    case date: {
      const std::optional<std::string> seconds = lineOfQuery(head, 3);
      return seconds ? dateOf(*seconds) : std::nullopt;
    }
    case branch: {
      const std::optional<std::string> fullName = lineOfQuery(repository, headNameLine);
      return fullName ? std::optional(branchOf(*fullName)) : std::nullopt;
    }
    case commitCount: return shallow() ? std::nullopt : lineOfQuery(count, 0);
    case description: {
      std::optional<std::string> described = lineOfQuery(describe, 0);
      if (described && dirtyState() == "1") described->append("-dirty");
      return described;
    }
    case dirty: return dirtyState();
  }
  return std::nullopt;
}

bool GitKeywords::shallow() {
  const std::optional<std::string>& text = output(repository);
  return text && lineOf(*text, shallowLine) == "true";
}

// Tracked files that differ from HEAD make the tree dirty, unless the run writes them itself.
std::optional<std::string> GitKeywords::dirtyState() {
  Answers& known = answers();
  if (!known.asked[dirty]) {
    known.values[dirty] = dirtyOf(output(status));
    known.asked[dirty] = true;
  }
  return known.values[dirty];
}

// A listing cut at the output limit still tells a dirty tree by a change in one of its whole
// records: the run's own files are two at most.
std::optional<std::string> GitKeywords::dirtyOf(const std::optional<std::string>& statusText) {
  if (!statusText) return std::nullopt;
  std::string_view records = *statusText;
  if (records.find("# branch.oid (initial)\n"sv) != std::string_view::npos) {
    noteShortfall(noCommit);
    return std::nullopt;
  }
  for (std::size_t end = records.find('\n'); end != std::string_view::npos; end = records.find('\n')) {
    const std::string_view record = records.substr(0, end);
    records.remove_prefix(end + 1);
    if (record.starts_with('#')) continue;
    const std::string_view path = changedPath(record);
    if (path.empty() || !isOwnFile(path)) return "1";
  }
  if (statusCut_) {
    noteShortfall(overLimit(platform::ProgramEnd::overflowed));
    return std::nullopt;
  }
  return "0";
}

bool GitKeywords::isOwnFile(std::string_view pathFromDirectory) {
  std::string path = answers().directory + "/";
  if (pathFromDirectory.starts_with('"')) {
    const std::optional<std::string> unquoted = unquotedPath(pathFromDirectory);
    if (!unquoted) return false;
    path += *unquoted;
  } else {
    path += pathFromDirectory;
  }
  const auto isPath = [&](std::string_view own) { return !own.empty() && system_.SameFile(path, std::string(own)); };
  return std::ranges::any_of(ownFiles_, isPath) ||
         std::ranges::any_of(moreTargets_, [&](const StampedFile& more) { return isPath(more.target); });
}

void GitKeywords::runNeeded(std::size_t index) { runQueries(keywordQueries[index] | expectedQueries()); }

// A name followed by the "}" of its placeholder, with a width or without. A placeholder cut between
// two pieces of a prototype starts its own command when it is looked up.
unsigned GitKeywords::expectedQueries() const {
  unsigned queries = 0;
  const std::string_view text = expected_;
  for (std::size_t at = text.find("GIT"); at != std::string_view::npos; at = text.find("GIT", at + 1)) {
    const std::string_view rest = text.substr(at);
    for (std::size_t index = 0; index < gitKeywordNames.size(); ++index) {
      const std::string_view name = gitKeywordNames[index];
      if (!rest.starts_with(name) || rest.substr(name.size(), 1) != "}") continue;
      const KeywordEntry* listed = expectedList_->findKeyword(name);
      if (listed == nullptr || !listed->derived) queries |= keywordQueries[index];
    }
  }
  return queries;
}

void GitKeywords::runQueries(unsigned queries) {
  Answers& known = answers();
  std::vector<std::size_t> toRun;
  std::vector<std::span<const std::string_view>> commands;
  for (std::size_t query = 0; query < known.ran.size(); ++query) {
    if ((queries & bit(static_cast<Query>(query))) == 0 || known.ran[query]) continue;
    known.ran[query] = true;
    toRun.push_back(query);
    commands.push_back(queryArguments[query]);
  }
  if (toRun.empty()) return;
  std::vector<std::optional<platform::ProgramResult>> results = runGit(commands);
  for (std::size_t i = 0; i < toRun.size(); ++i) take(toRun[i], results[i]);
}

void GitKeywords::take(std::size_t query, std::optional<platform::ProgramResult>& result) {
  Answers& known = answers();
  if (!result || result->end == platform::ProgramEnd::overran || result->end == platform::ProgramEnd::interrupted) {
    return;  // runGit told why
  }
  if (result->end == platform::ProgramEnd::overflowed) {
    if (query == status) {
      statusCut_ = true;  // its whole records may yet tell (see dirtyOf)
      known.outputs[query] = std::move(result->standardOutput);
    } else {
      noteShortfall(overLimit(result->end));
    }
  } else if (result->exitCode != 0) {
    explainRefusal();
  } else {
    known.outputs[query] = std::move(result->standardOutput);
  }
}

const std::optional<std::string>& GitKeywords::output(std::size_t query) {
  runQueries(bit(static_cast<Query>(query)));
  return answers().outputs[query];
}

std::vector<std::optional<platform::ProgramResult>> GitKeywords::runGit(
    std::span<const std::span<const std::string_view>> commands) {
  // A git that did not end in time would likely keep the next one waiting too: the run waits
  // for one time limit at most.
  if (stalled_) return std::vector<std::optional<platform::ProgramResult>>(commands.size());
  std::vector<std::vector<std::string>> words;
  words.reserve(commands.size());
  for (const std::span<const std::string_view> arguments : commands) {
    words.push_back({"git", "-C", answers().directory});
    words.back().insert(words.back().end(), arguments.begin(), arguments.end());
  }
  // A run that only reads takes no lock that a build's own git command could meet.
  std::vector<std::string> environment{"GIT_OPTIONAL_LOCKS=0"};
  environment.insert(environment.end(), std::begin(repositoryVariables), std::end(repositoryVariables));
  std::vector<platform::ProgramCall> calls;
  calls.reserve(words.size());
  for (const std::vector<std::string>& command : words) {
    calls.push_back({.arguments = command, .environment = environment});
  }
  std::vector<std::optional<platform::ProgramResult>> results = system_.RunPrograms(calls);
  for (const std::optional<platform::ProgramResult>& result : results) {
    if (!result) {
      noteShortfall(gitDidNotStart);
    } else if (result->end == platform::ProgramEnd::overran || result->end == platform::ProgramEnd::interrupted) {
      stalled_ = true;
      noteShortfall(result->end == platform::ProgramEnd::overran ? overLimit(result->end) : std::string(interrupted));
    }
  }
  return results;
}

void GitKeywords::explainRefusal() {
  if (!shortfall_.empty()) return;
  // git's own message is kept out of the run's; whether it finds a repository tells the two
  // common causes apart.
  const std::span<const std::string_view> probeCommand = repositoryProbeArguments;
  const auto probe = std::move(runGit({&probeCommand, 1}).front());
  if (probe && probe->end == platform::ProgramEnd::exited) {
    noteShortfall(probe->exitCode == 0 ? noCommit : noTrustedRepository);
  }
}

void GitKeywords::noteShortfall(std::string_view why) {
  if (shortfall_.empty()) shortfall_ = why;
}

}  // namespace quillet
