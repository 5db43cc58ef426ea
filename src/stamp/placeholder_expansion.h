#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "revision/keyword_list.h"
#include "stamp/lookup_cache.h"
#include "stamp/undecided_text.h"
#include "text/memory_block.h"
#include "text/text_ops.h"

namespace quillet {

// The longest placeholder name; a longer one is an error, not a name.
inline constexpr std::size_t maxNameLength = 1000;
// Field widths are bounded to this many characters in either direction.
inline constexpr std::int32_t maxFieldWidth = 500;

// A value fitted into a field: the characters of it that are shown, and the spaces that fill the
// field, before them or after them.
struct Field {
  std::string_view shown;
  std::size_t fill = 0;
  bool fillFirst = false;
};

// The field of |width| characters that holds `value`: left-aligned, the spaces after it, for a
// width above 0; right-aligned for one below 0. A value longer than the field shows its first
// characters. A width of 0 gives an empty field.
Field fitField(std::string_view value, std::int32_t width);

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
//
// The scan keeps its state between pieces, so that each byte is looked at a bounded number of
// times wherever the pieces are cut: the expansion takes time in proportion to the prototype. An
// unfinished placeholder is kept undecided until the pieces that follow decide it, in little
// memory however long it is: a run of one repeated character (the blanks after the "$", the
// digits of a width) as the character and a count, and at most maxNameLength characters of its
// name.
class PlaceholderExpander {
 public:
  // `resolver`, when given, settles each name that the list is asked for (see LookupCache).
  PlaceholderExpander(const KeywordList& list, ExpansionSink& sink, std::pmr::memory_resource& memory,
                      KeywordResolver* resolver = nullptr);

  // Expands the next piece of the prototype. What a placeholder that the piece leaves unfinished
  // becomes is decided with the pieces that follow.
  void feed(std::string_view piece);

  // Ends the prototype and hands over the rest of the expansion.
  void finish();

 private:
  // Where the scan stands: outside a placeholder, or at one of the parts of one.
  enum class State { outside, blanksAfterDollar, afterBrace, width, name };

  // Copies plain text from `at` up to a "$" whose placeholder does not lie whole in the piece,
  // expanding those that do. Returns where the scan stopped: past that "$", or the piece's end.
  std::size_t scanOutside(std::string_view piece, std::size_t at);
  // The routes of a placeholder that lies whole in the piece (the table at the top of
  // placeholder_expansion.cpp says which takes which). Each expands from the "${" at `dollar`
  // and returns the position after what it expanded: `dollar` itself when it expanded nothing.
  std::size_t expandWhole(std::string_view piece, std::size_t dollar);
  // A placeholder of a name that the cache keeps (LookupCache::longestKept), without a width.
  std::size_t expandKeptName(std::string_view piece, std::size_t dollar);
  // Placeholders of the kind that expandKeptName takes, one after another, in a loop that finds
  // their "}" among those of 64 bytes found at once.
  std::size_t expandKeptRun(std::string_view piece, std::size_t dollar);
  // What both of them store: the value of a kept name that the cache `found`, at `out`, the
  // output's end before `outEnd`. Returns the end of the output.
  char* storeKept(const LookupCache::Found& found, char* out, const char* outEnd);
  // Any placeholder.
  std::size_t expandAnyWhole(std::string_view piece, std::size_t dollar);
  // Takes the piece from `at` into the unfinished placeholder, one part of it per call, and
  // returns where it stopped.
  std::size_t scanPlaceholder(std::string_view piece, std::size_t at);
  std::size_t scanName(std::string_view piece, std::size_t at);
  // Copies the undecided text as it stands: it opened no placeholder.
  void releaseUndecided();
  // Forgets the undecided text of the placeholder that was decided, and returns to the text
  // outside.
  void forgetUndecided();

  // Appends the value of the keyword `name` in a field of `width` characters, as fitField fits
  // it; nothing for an unknown name. Inline, with copy, since it runs for every placeholder.
  void appendValue(std::string_view name, std::int32_t width) {
    const KeywordEntry* entry = lookups_.find(name);
    if (entry == nullptr) return;
    if (width == 0) {
      copy(entry->value);
    } else {
      appendField(entry->value, width);
    }
  }
  void appendField(std::string_view value, std::int32_t width);
  // Inline, since it runs for every placeholder and the text between them, which mostly fit.
  void copy(std::string_view text) {
    if (text.size() > gatherCapacity() - gatheredSize_) return copyBeyondRoom(text);
    std::memcpy(gathered_->data() + gatheredSize_, text.data(), text.size());
    gatheredSize_ += text.size();
  }
  // Fills the block to its end, hands it to the sink and goes on in the next: every piece that
  // the sink gets but the last is a whole block or several (see text::splitAtBlocks).
  void copyBeyondRoom(std::string_view output);
  void copyRun(char c, std::size_t count);
  // Output comes only from fed pieces, and the first of them sizes the block.
  std::size_t gatherCapacity() const { return gathered_->size(); }
  void drain();

  LookupCache lookups_;
  ExpansionSink& sink_;
  std::pmr::memory_resource& memory_;
  State state_ = State::outside;
  // The unfinished placeholder in its parts, in order.
  UndecidedText opening_;      // from its "$" to its "{"
  UndecidedText braceBlanks_;  // the blanks after the "{": part of the width, or the start of the name
  UndecidedText widthText_;    // the width's prefix or sign and its digits
  std::pmr::string name_;      // the name read so far
  text::NumberReader width_;
  // Output not yet handed to the sink, in a block of fixed size taken at the first piece.
  std::optional<text::MemoryBlock> gathered_;
  std::size_t gatheredSize_ = 0;
};

// The whole expansion of a prototype held in memory.
std::pmr::string expandPrototype(std::string_view prototype, const KeywordList& list,
                                 std::pmr::memory_resource& memory);

}  // namespace quillet
