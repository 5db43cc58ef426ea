/*
 * Runs a prototype through the placeholder expander and throws the output away, so that only the
 * lookups are left. The watch hands each lookup on to the late keywords and notes a name that
 * comes back without an entry, under the line set before the text was fed.
 */
#include "stamp/empty_placeholders.h"

#include "stamp/placeholder_expansion.h"
#include "stamp/prototype.h"
#include "text/memory_block.h"

namespace quillet {
namespace {

class DiscardingSink final : public ExpansionSink {
 public:
  void write(std::string_view) override {}
};

constexpr std::size_t readSize = 64 * 1024;

}  // namespace

const KeywordEntry* EmptyPlaceholderWatch::resolve(std::string_view name, const KeywordEntry* listed) {
  const KeywordEntry* entry = keywords_.resolve(name, listed);
  // Only a null entry counts: a keyword whose value is empty is not noted.
  if (entry == nullptr) noteNothing(name);
  return entry;
}

void EmptyPlaceholderWatch::noteNothing(std::string_view name) {
  if (names_.find(name) != names_.end()) return;
  names_.emplace(name);
  const std::string_view why = isGitKeyword(name) ? keywords_.git().whyNothing(name) : noSuchKeyword;
  found_.push_back({.name = std::string(name), .line = line_, .why = std::string(why)});
}

void findEmptyPlaceholders(platform::System& system, const std::string& path, const KeywordList& list,
                           EmptyPlaceholderWatch& watch) {
  Prototype prototype(system, path);
  const text::MemoryBlock buffer(system.Memory(), readSize);
  DiscardingSink sink;
  PlaceholderExpander expander(list, sink, system.Memory(), &watch);
  // Fed a line at a time, the expander looks each placeholder up while the line of its "}" is
  // fed.
  std::int64_t line = 1;
  for (std::string_view piece = prototype.readPiece(buffer.bytes()); !piece.empty();
       piece = prototype.readPiece(buffer.bytes())) {
    watch.expect(piece, list);
    while (!piece.empty()) {
      // Without a line feed, find gives npos and the minimum takes the whole rest: "ab\ncd" is fed
      // as 3 bytes, then 2.
      const std::size_t end = std::min(piece.find('\n'), piece.size() - 1) + 1;
      watch.setLine(line);
      expander.feed(piece.substr(0, end));
      // A line that the piece cuts off keeps its number into the next piece.
      if (piece[end - 1] == '\n') ++line;
      piece.remove_prefix(end);
    }
  }
  watch.expect({}, list);
  expander.finish();
}

}  // namespace quillet
