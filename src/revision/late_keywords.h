#pragma once

#include <span>
#include <string_view>

#include "platform/system.h"
#include "revision/derived_keywords.h"
#include "revision/git_keywords.h"
#include "revision/keyword_list.h"

namespace quillet {

// The keywords that a run makes only when a name asks for one: those of the clock and the counters
// (see DerivedKeywords), those of its moment in the forms that tools read (see MomentKeywords) and
// git's (see GitKeywords). A run that names none of them pays a look at each name, no more.
class LateKeywords final : public KeywordResolver {
 public:
  // As GitKeywords takes them, with the run's counters and moment. All must outlive the object.
  LateKeywords(platform::System& system, std::string_view revisionPath, std::string_view target,
               std::span<const StampedFile> moreTargets, const Counters& counters, const platform::DateStamp& moment)
      : git_(system, revisionPath, target, moreTargets), derived_(counters, moment), moment_(moment) {}

  // A derived keyword's entry, whatever the list has.
  const KeywordEntry* aheadOfList(std::string_view name) override { return derived_.find(name); }

  // Git's entry, or the list's; for a name that neither has, the moment's. The names of the two
  // kinds differ, and git gives the list's entry for any other name, so that a name that the list
  // has costs what git's lookup does.
  const KeywordEntry* resolve(std::string_view name, const KeywordEntry* listed) override {
    const KeywordEntry* entry = git_.resolve(name, listed);
    return entry != nullptr ? entry : moment_.find(name);
  }

  void expect(std::string_view text, const KeywordList& list) override { git_.expect(text, list); }

  GitKeywords& git() { return git_; }
  const GitKeywords& git() const { return git_; }

 private:
  GitKeywords git_;  // first, where the lookup of every name reaches it without an offset
  DerivedKeywords derived_;
  MomentKeywords moment_;
};

// Whether the run makes the keyword `name` itself, whether or not a line of the revision file
// holds it: a derived keyword, a git keyword or one of the moment's.
inline bool isLateKeyword(std::string_view name) {
  return isDerivedKeyword(name) || isGitKeyword(name) || isMomentKeyword(name);
}

}  // namespace quillet
