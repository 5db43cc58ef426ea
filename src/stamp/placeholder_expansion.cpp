#include "stamp/placeholder_expansion.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "failure.h"
#include "text/block_split.h"
#include "text/text_ops.h"
#include "text/words.h"

// The routes a placeholder takes. Each gives the bytes that the general path (the last) would;
// the faster ones are taken where they can be, and hand over to the next where they cannot.
//
//   route            taken for                                        proven equal by
//   expandKeptRun    placeholders that expandKeptName would take,      KeptNamesExpandAsTheGeneralPath
//                    one right after another, each with 64 bytes of
//                    the piece after its "${"
//   expandKeptName   a "${", no width, and a name of at most            KeptNamesExpandAsTheGeneralPath,
//                    LookupCache::longestKept bytes, with 32 bytes of   NamesThatDifferInOneByteAreToldApart
//                    the piece after the "{"
//   expandAnyWhole   any other placeholder whose "}" is in the piece,   ReplacesPlaceholdersAndCopies-
//                    at most maxNameLength + 64 bytes past the "${"     EverythingElse (each row whole, cut
//                                                                     at every place, byte by byte)
//   scanPlaceholder  a placeholder that the piece leaves unfinished,   (the general path)
//                    a part at a time as the pieces come
//
// The kept routes share one store, storeKept. Every route returns where it stopped: the "${" it
// was given when it expanded nothing. The tests are in tests/stamp/placeholder_expansion_test.cpp;
// fuzz/expander_fuzzer.cpp feeds each prototype whole, in pieces and byte by byte, which sets
// each route against the general path.

namespace quillet {
namespace {

// How much output is gathered before it goes to the sink: large enough that writes are few (each
// costs about the same whatever its size), small enough to stay in the cache. A prototype that
// comes in small pieces is small, or is fed so by a test: its block is smaller, and is not worth
// mapping pages for.
constexpr std::size_t largestGather = 128 * 1024;
constexpr std::size_t smallestGather = 4 * 1024;

std::size_t gatherSizeFor(std::size_t firstPiece) { return std::clamp(2 * firstPiece, smallestGather, largestGather); }

// How far past a "${" expandAnyWhole looks for its "}": a name and a width of ordinary length.
constexpr std::size_t wholeWindow = maxNameLength + 64;

// How many bytes after its "{" expandKeptName looks at for the "}" of a kept name.
constexpr std::size_t keptWindow = 32;
static_assert(keptWindow > LookupCache::longestKept);

// The size of the name whose "}" is the lowest bit of `closes`, bit 0 standing for the name's first
// byte; more than the longest kept when the "}" comes too late. A bit past the longest kept name
// stops the count there when no "}" comes sooner.
std::size_t keptNameSize(text::Word closes) {
  return static_cast<std::size_t>(std::countr_zero(closes | text::Word{1} << LookupCache::keySpan));
}

std::size_t blanksEnd(std::string_view text, std::size_t at) { return text::runEnd(text, at, text::isBlank); }

// Where `c` stands in text[from, from + limit), or npos. Names are short: a loop finds the end of
// one sooner than a call, which takes over for a long one.
std::size_t findWithin(std::string_view text, char c, std::size_t from, std::size_t limit) {
  const std::size_t length = std::min(limit, text.size() - from);
  constexpr std::size_t shortName = 16;
  const std::size_t near = from + std::min(length, shortName);
  for (std::size_t at = from; at < near; ++at) {
    if (text[at] == c) return at;
  }
  if (length <= shortName) return std::string_view::npos;
  const void* found = std::memchr(text.data() + near, c, length - shortName);
  if (found == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

class StringSink final : public ExpansionSink {
 public:
  explicit StringSink(std::pmr::memory_resource& memory) : text(&memory) {}
  void write(std::string_view piece) override { text.append(piece); }
  std::pmr::string text;
};

}  // namespace

Field fitField(std::string_view value, std::int32_t width) {
  const std::size_t size = static_cast<std::size_t>(width < 0 ? -static_cast<std::int64_t>(width) : width);
  const std::string_view shown = value.substr(0, size);
  return {.shown = shown, .fill = size - shown.size(), .fillFirst = width < 0};
}

PlaceholderExpander::PlaceholderExpander(const KeywordList& list, ExpansionSink& sink,
                                         std::pmr::memory_resource& memory, KeywordResolver* resolver)
    : lookups_(list, resolver),
      sink_(sink),
      memory_(memory),
      opening_(memory),
      braceBlanks_(memory),
      widthText_(memory),
      name_(&memory) {}

void PlaceholderExpander::feed(std::string_view piece) {
  if (!gathered_ && !piece.empty()) gathered_.emplace(memory_, gatherSizeFor(piece.size()));
  for (std::size_t at = 0; at < piece.size();) {
    at = state_ == State::outside ? scanOutside(piece, at) : scanPlaceholder(piece, at);
  }
}

void PlaceholderExpander::finish() {
  // Blanks after the "{" that no width follows begin the name, and may make it too long.
  if (state_ == State::afterBrace && braceBlanks_.size() > maxNameLength) throw Failure(failure::KEYL);
  if (state_ != State::outside) releaseUndecided();
  drain();
}

inline char* PlaceholderExpander::storeKept(const LookupCache::Found& found, char* out, const char* outEnd) {
  if (found.fits() && outEnd - out >= static_cast<std::ptrdiff_t>(LookupCache::Found::paddedSize)) {
    // The bytes past the value are overwritten by what follows, or never handed over.
    std::memcpy(out, found.padded(), LookupCache::Found::paddedSize);
    return out + found.size();
  }
  if (found.size() == 0) return out;  // an unknown name's value has no bytes to copy from
  gatheredSize_ = static_cast<std::size_t>(out - gathered_->data());
  copy(found.value());
  return gathered_->data() + gatheredSize_;
}

inline std::size_t PlaceholderExpander::expandKeptName(std::string_view piece, std::size_t dollar) {
  const std::size_t nameStart = dollar + 2;
  if (piece.size() - nameStart < keptWindow || text::mayBeginNumber(piece[nameStart])) return dollar;
  const std::size_t size = keptNameSize(text::positionsOf<keptWindow>(piece.data() + nameStart, '}'));
  if (size > LookupCache::longestKept) return dollar;
  const LookupCache::Found& found = lookups_.findKept({piece.data() + nameStart, size});
  // Where the output goes is read after the lookup: read before, it would be kept across the
  // lookup's call, in memory.
  char* const outStart = gathered_->data();
  char* const out = storeKept(found, outStart + gatheredSize_, outStart + gatherCapacity());
  gatheredSize_ = static_cast<std::size_t>(out - outStart);
  return nameStart + size + 1;
}

std::size_t PlaceholderExpander::expandKeptRun(std::string_view piece, std::size_t at) {
  // Kept in locals, not in the members that the stores of output bytes could alias, and as few
  // as can be, so that the loop keeps them in registers.
  const char* const end = piece.data() + piece.size();
  const char* next = piece.data() + at;
  char* out = gathered_->data() + gatheredSize_;
  const char* const outEnd = gathered_->data() + gatherCapacity();
  const char* windowEnd = next;  // the "}" are known up to here: none at first
  text::Word closes = 0;         // where they are, from windowEnd - positionsSpan on
  while (end - next >= static_cast<std::ptrdiff_t>(2 + text::positionsSpan) && next[0] == '$' && next[1] == '{' &&
         !text::mayBeginNumber(next[2])) {
    const char* const name = next + 2;
    if (name + LookupCache::keySpan > windowEnd) {
      windowEnd = name + text::positionsSpan;
      closes = text::positionsOf(name, '}');
    }
    const std::size_t size = keptNameSize(closes >> (name - (windowEnd - text::positionsSpan)));
    if (size > LookupCache::longestKept) break;
    out = storeKept(lookups_.findKept({name, size}), out, outEnd);
    next = name + size + 1;
  }
  gatheredSize_ = static_cast<std::size_t>(out - gathered_->data());
  return static_cast<std::size_t>(next - piece.data());
}

inline std::size_t PlaceholderExpander::expandWhole(std::string_view piece, std::size_t dollar) {
  const std::size_t after = expandKeptName(piece, dollar);
  if (after == dollar) return expandAnyWhole(piece, dollar);
  // Placeholders one after another, a table of them, go on in a loop of their own.
  if (piece.size() - after > 2 && piece[after] == '$' && piece[after + 1] == '{') return expandKeptRun(piece, after);
  return after;
}

std::size_t PlaceholderExpander::scanOutside(std::string_view piece, std::size_t at) {
  // Plain text is copied in stretches as long as they come, up to a placeholder, not after each
  // "$" that opens none.
  std::size_t plainFrom = at;
  while (at < piece.size()) {
    std::size_t dollar = at;
    if (piece[at] != '$') {  // placeholders one after the other are found without a call
      const void* found = std::memchr(piece.data() + at, '$', piece.size() - at);
      if (found == nullptr) break;
      dollar = static_cast<std::size_t>(static_cast<const char*>(found) - piece.data());
    }
    const std::size_t next = dollar + 1;
    const bool opens = next < piece.size() && piece[next] == '{';
    if (!opens && next < piece.size()) {
      if (piece[next] == '$') {
        // Each "$" of a run takes the character after it, so its pairs are plain text, and the
        // last "$" of an odd run is looked at again.
        at = dollar + ((text::runEnd(piece, dollar, [](char c) { return c == '$'; }) - dollar) & ~std::size_t{1});
        continue;
      }
      if (!text::isBlank(piece[next])) {
        at = dollar + 2;
        continue;
      }
    }
    if (dollar != plainFrom) copy(piece.substr(plainFrom, dollar - plainFrom));
    if (const std::size_t after = opens ? expandWhole(piece, dollar) : dollar; after != dollar) {
      at = plainFrom = after;
      continue;
    }
    opening_.append('$');
    state_ = State::blanksAfterDollar;
    return next;
  }
  copy(piece.substr(plainFrom));
  return piece.size();
}

std::size_t PlaceholderExpander::expandAnyWhole(std::string_view piece, std::size_t dollar) {
  const std::size_t widthStart = dollar + 2;
  if (widthStart >= piece.size()) return dollar;
  const std::size_t close = findWithin(piece, '}', widthStart, wholeWindow);
  if (close == std::string_view::npos) return dollar;
  std::string_view name(piece.data() + widthStart, close - widthStart);
  // No width digit is a "}", so the width read up to it is the width read without a bound.
  text::ParsedNumber width;
  if (!name.empty() && text::mayBeginNumber(name.front())) {
    width = text::parseNumber(name);
    name.remove_prefix(width.count);
  }
  if (name.size() > maxNameLength) throw Failure(failure::KEYL);
  appendValue(name, width.value);
  return close + 1;
}

std::size_t PlaceholderExpander::scanPlaceholder(std::string_view piece, std::size_t at) {
  switch (state_) {
    case State::blanksAfterDollar: {
      const std::size_t end = blanksEnd(piece, at);
      opening_.append(piece.substr(at, end - at));
      if (end == piece.size()) return end;
      opening_.append(piece[end]);
      if (piece[end] == '{') {
        state_ = State::afterBrace;
      } else {
        releaseUndecided();
      }
      return end + 1;
    }
    case State::afterBrace: {
      const std::size_t end = blanksEnd(piece, at);
      braceBlanks_.append(piece.substr(at, end - at));
      if (end == piece.size()) return end;
      if (width_.begin(piece[end])) {
        // The blanks belong to the width.
        widthText_.append(piece[end]);
        state_ = State::width;
        return end + 1;
      }
      // No width: the blanks begin the name.
      if (braceBlanks_.size() > maxNameLength) throw Failure(failure::KEYL);
      braceBlanks_.handOver([this](std::string_view text) { name_.append(text); },
                            [this](char c, std::size_t count) { name_.append(count, c); });
      braceBlanks_.clear();
      width_ = text::NumberReader();
      state_ = State::name;
      return end;
    }
    case State::width: {
      const std::size_t end = width_.takeDigits(piece, at);
      widthText_.append(piece.substr(at, end - at));
      if (end < piece.size()) state_ = State::name;
      return end;
    }
    case State::name: return scanName(piece, at);
    case State::outside: break;
  }
  return at;
}

std::size_t PlaceholderExpander::scanName(std::string_view piece, std::size_t at) {
  // Up to the "}", or one character past the longest name.
  const std::size_t room = maxNameLength - name_.size() + 1;
  const std::size_t close = findWithin(piece, '}', at, room);
  if (close == std::string_view::npos) {
    const std::size_t end = at + std::min(room, piece.size() - at);
    name_.append(piece.substr(at, end - at));
    if (name_.size() > maxNameLength) throw Failure(failure::KEYL);
    return end;
  }
  name_.append(piece.substr(at, close - at));
  appendValue(name_, width_.value());
  forgetUndecided();
  return close + 1;
}

void PlaceholderExpander::releaseUndecided() {
  const auto copyText = [this](std::string_view text) { copy(text); };
  const auto copyRepeated = [this](char c, std::size_t count) { copyRun(c, count); };
  opening_.handOver(copyText, copyRepeated);
  braceBlanks_.handOver(copyText, copyRepeated);
  widthText_.handOver(copyText, copyRepeated);
  copy(name_);
  forgetUndecided();
  state_ = State::outside;
}

void PlaceholderExpander::forgetUndecided() {
  opening_.clear();
  braceBlanks_.clear();
  widthText_.clear();
  name_.clear();
  state_ = State::outside;
}

void PlaceholderExpander::appendField(std::string_view value, std::int32_t width) {
  const Field field = fitField(value, std::clamp(width, -maxFieldWidth, maxFieldWidth));
  if (field.fillFirst) copyRun(' ', field.fill);
  copy(field.shown);
  if (!field.fillFirst) copyRun(' ', field.fill);
}

void PlaceholderExpander::copyBeyondRoom(std::string_view output) {
  const text::BlockSplit split = text::splitAtBlocks(output, gatherCapacity() - gatheredSize_, gatherCapacity());
  std::memcpy(gathered_->data() + gatheredSize_, split.fill.data(), split.fill.size());
  gatheredSize_ += split.fill.size();
  drain();
  if (!split.whole.empty()) sink_.write(split.whole);
  std::memcpy(gathered_->data(), split.rest.data(), split.rest.size());
  gatheredSize_ = split.rest.size();
}

void PlaceholderExpander::copyRun(char c, std::size_t count) {
  while (count > 0) {
    if (gatheredSize_ == gatherCapacity()) drain();
    const std::size_t part = std::min(count, gatherCapacity() - gatheredSize_);
    std::fill_n(gathered_->data() + gatheredSize_, part, c);
    gatheredSize_ += part;
    count -= part;
  }
}

void PlaceholderExpander::drain() {
  if (gatheredSize_ == 0) return;
  sink_.write({gathered_->data(), gatheredSize_});
  gatheredSize_ = 0;
}

std::pmr::string expandPrototype(std::string_view prototype, const KeywordList& list,
                                 std::pmr::memory_resource& memory) {
  StringSink sink(memory);
  // Room for values somewhat longer than their placeholders, so that the text seldom moves.
  sink.text.reserve(prototype.size() + prototype.size() / 8 + 64);
  PlaceholderExpander expander(list, sink, memory);
  expander.feed(prototype);
  expander.finish();
  return std::move(sink.text);
}

}  // namespace quillet
