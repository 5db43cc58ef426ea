// The revision file parser against its writer: the file that a parse writes back must read as it
// was written, with the same counters and byte-order mark, and write back the same again. The text
// is decoded as a run decodes a file it read.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"
#include "fuzz_check.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"
#include "revision/revision_reader.h"
#include "revision/revision_writer.h"
#include "text/text_encoding.h"

namespace quillet::fuzz {
namespace {

struct Parsed {
  text::ByteOrderMark mark = text::ByteOrderMark::absent;
  bool changed = false;
  Counters counters;
  std::optional<std::string> proto, target;  // copied out of the list, which the parse ends
  std::pmr::string file;
};

std::optional<std::string> copied(std::optional<std::string_view> path) {
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

// Nullopt for a text in an encoding that a run refuses.
std::optional<Parsed> parseAndFormat(std::string_view text, const CounterRaise& raise) {
  RevisionText decoded;
  try {
    decoded = decodeRevisionText(text, "fuzzed.rev");
  } catch (const Failure&) {
    return std::nullopt;
  }
  KeywordList list(*std::pmr::new_delete_resource());
  const RevisionLines lines = parseRevisionText(decoded.lines, list, raise);
  return Parsed{.mark = decoded.mark,
                .changed = lines.changed,
                .counters = lines.counters.current,
                .proto = copied(lines.proto),
                .target = copied(lines.target),
                .file = formatRevisionFile(list, *std::pmr::new_delete_resource(), decoded.mark)};
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet;
  using fuzz::check;
  if (size == 0) return 0;
  // The first byte chooses the switches; the rest is the file.
  const CounterRaise raise{.version = (data[0] & 1) != 0, .revision = (data[0] & 2) != 0, .build = (data[0] & 4) != 0};
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto first = fuzz::parseAndFormat(text, raise);
  if (!first) return 0;
  const auto again = fuzz::parseAndFormat(first->file, {});
  check(again.has_value(), "a written file reads back");
  check(!again->changed, "a written file lacks no counter");
  check(first->mark == text::ByteOrderMark::absent || again->mark == text::ByteOrderMark::present,
        "a written file keeps the byte-order mark");
  check(again->file == first->file, "a written file writes back as it was");
  check(again->counters == first->counters, "a written file keeps the counters");
  check(again->proto == first->proto && again->target == first->target, "a written file keeps the paths");
  return 0;
}
