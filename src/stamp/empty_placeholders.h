#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/late_keywords.h"

namespace quillet {

// A placeholder of the prototype that gave nothing.
struct EmptyPlaceholder {
  std::string name;
  std::int64_t line = 0;  // of the prototype, from 1: the line of its "}"; 0 while it is not known
  std::string why;
};

// Why a placeholder whose name is no keyword gives nothing.
inline constexpr std::string_view noSuchKeyword = "no keyword has that name";

// Stands in front of the keywords that the run makes late and notes each name that gives nothing, once, in the order
// found: the expansion asks it only at a name's first lookup (see LookupCache), so the notes cost
// a run nothing while every name gives something.
class EmptyPlaceholderWatch final : public KeywordResolver {
 public:
  explicit EmptyPlaceholderWatch(LateKeywords& keywords) : keywords_(keywords) {}

  // The late keywords' own: a keyword made ahead of the list always gives something.
  const KeywordEntry* aheadOfList(std::string_view name) override { return keywords_.aheadOfList(name); }
  const KeywordEntry* resolve(std::string_view name, const KeywordEntry* listed) override;
  void expect(std::string_view text, const KeywordList& list) override { keywords_.expect(text, list); }

  // The line on which the placeholders looked up from now on end.
  void setLine(std::int64_t line) { line_ = line; }

  const std::vector<EmptyPlaceholder>& found() const { return found_; }

 private:
  // Apart from resolve, which every name passes through, so that a name that gives something
  // costs no more than the late keywords' own lookup.
  void noteNothing(std::string_view name);

  LateKeywords& keywords_;
  std::int64_t line_ = 0;
  std::vector<EmptyPlaceholder> found_;
  std::set<std::string, std::less<>> names_;
};

// Reads the prototype at `path` and looks up each of its placeholders through `watch`, which
// notes those that give nothing with their lines; a line feed ends a line. Throws as Prototype
// and PlaceholderExpander do (OPRO, RPRO, SPRO, KEYL, std::bad_alloc); `watch` keeps what it noted
// before.
void findEmptyPlaceholders(platform::System& system, const std::string& path, const KeywordList& list,
                           EmptyPlaceholderWatch& watch);

}  // namespace quillet
