// The expander fed a prototype whole, in pieces of random lengths and byte by byte: the same
// bytes and the same failure every time.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "failure.h"
#include "fuzz_check.h"
#include "stamp/placeholder_expansion.h"

namespace quillet::fuzz {
namespace {

struct Outcome {
  std::string text;
  std::optional<FailureCode> failure;
};

struct CollectingSink final : ExpansionSink {
  void write(std::string_view piece) override { text.append(piece); }
  std::string text;
};

// Expands `prototype` cut into pieces by `nextLength`, which gives 0 for the rest at once.
template <typename NextLength>
Outcome expandInPieces(const KeywordList& list, std::string_view prototype, NextLength nextLength) {
  CollectingSink sink;
  Outcome outcome;
  try {
    PlaceholderExpander expander(list, sink, *std::pmr::new_delete_resource());
    while (!prototype.empty()) {
      const std::size_t length = nextLength();
      const std::string_view piece = prototype.substr(0, length == 0 ? prototype.size() : length);
      expander.feed(piece);
      prototype.remove_prefix(piece.size());
    }
    expander.finish();
  } catch (const Failure& failure) {
    outcome.failure = failure.code();
  }
  outcome.text = std::move(sink.text);
  return outcome;
}

// Keywords of every kind of length, the empty name and a blank one among them, and names around
// the longest that the cache keeps (23 bytes).
struct Keywords {
  Keywords() {
    list.addKeyword("DATE", "05.03.2024", EntryKind::derived);
    list.addKeyword("FULLVER", "1.4.78", EntryKind::derived);
    list.append("A", "abcdefghij");
    list.append("", "empty name");
    list.append(" ", "a blank");
    list.append("L", std::string(3000, 'L'));
    list.append("APP_VERSION_MAJOR", "1");
    list.append("APP_BUILD_DATE_TEXT", "Tuesday, 5 March 2024");
    list.append("NAME_OF_TWENTY_THREE_23", "23");
    list.append("NAME_OF_TWENTY_FOUR___24", "24");
  }
  KeywordList list{*std::pmr::new_delete_resource()};
};

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet;
  using fuzz::check;
  const std::string_view prototype(reinterpret_cast<const char*>(data), size);
  static const fuzz::Keywords keywords;
  const KeywordList& list = keywords.list;

  const fuzz::Outcome whole = fuzz::expandInPieces(list, prototype, [] { return std::size_t{0}; });
  std::minstd_rand random(static_cast<unsigned>(size));
  std::uniform_int_distribution<std::size_t> length(1, 1 + size / 4);
  const fuzz::Outcome pieces = fuzz::expandInPieces(list, prototype, [&] { return length(random); });
  const fuzz::Outcome bytes = fuzz::expandInPieces(list, prototype, [] { return std::size_t{1}; });

  check(pieces.failure == whole.failure && bytes.failure == whole.failure, "the same failure however cut");
  if (!whole.failure) {
    check(pieces.text == whole.text, "the same expansion in random pieces");
    check(bytes.text == whole.text, "the same expansion byte by byte");
  }
  return 0;
}
