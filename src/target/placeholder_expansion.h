#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "revision/keyword_list.h"

namespace quillet {

// The longest placeholder name; a longer one is an error, not a name.
inline constexpr std::size_t maxNameLength = 1000;
// Field widths are bounded to this many characters in either direction.
inline constexpr std::int32_t maxFieldWidth = 500;

// Appends to `out` a field of |width| characters holding `value`: left-aligned and filled with
// spaces for a width above 0, right-aligned for one below 0. A value longer than the field
// gives its first characters. A width of 0 appends nothing.
void padField(std::string_view value, std::int32_t width, std::pmr::string& out);

// Receives an expansion in pieces, in order.
class ExpansionSink {
 public:
  virtual ~ExpansionSink() = default;
  virtual void write(std::string_view piece) = 0;
};

// Copies a prototype with each placeholder replaced by its keyword's value, in one pass over a
// prototype that may arrive in pieces, and hands the result to a sink in pieces of a bounded
// size, so that neither the prototype nor its expansion has to be in memory whole.
//
// A placeholder is a "$", optional blanks, a "{", an optional field width in the notation of
// parseNumber, a name, and a "}". An unknown name expands to nothing. Everything else, an
// unclosed placeholder and a "$" that opens none included, is copied unchanged. Names longer than
// maxNameLength throw Failure KEYL; memory exhausted throws std::bad_alloc. After a throw the sink
// has what was handed over before.
class PlaceholderExpander {
 public:
  PlaceholderExpander(const KeywordList& list, ExpansionSink& sink, std::pmr::memory_resource& memory);

  // Expands the next piece of the prototype. What a placeholder that the piece leaves unfinished
  // becomes is decided with the pieces that follow.
  void feed(std::string_view piece);

  // Ends the prototype and hands over the rest of the expansion.
  void finish();

 private:
  // Expands `text` up to an unfinished construct at its end (at the end of the prototype, there
  // is none), and returns where that construct begins.
  std::size_t expand(std::string_view text, bool atEnd);
  void appendValue(std::string_view name, std::int32_t width);
  void copy(std::string_view text);
  void drainWhenFull();
  void drain();

  const KeywordList& list_;
  ExpansionSink& sink_;
  std::pmr::string unfinished_;  // the start of a placeholder that the last piece cut off
  std::pmr::string gathered_;    // output not yet handed to the sink
};

// The whole expansion of a prototype held in memory.
std::pmr::string expandPrototype(std::string_view prototype, const KeywordList& list,
                                 std::pmr::memory_resource& memory);

}  // namespace quillet
