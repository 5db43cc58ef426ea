// The revision file parser against its writer: the file that a parse writes back must read as it
// was written, with the same counters, and write back the same again.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"
#include "revision/revision_reader.h"
#include "revision/revision_writer.h"

namespace quillet::fuzz {
namespace {

struct Parsed {
  bool changed = false;
  Counters counters;
  std::optional<std::string> proto, target;  // copied out of the list, which the parse ends
  std::pmr::string file;
};

std::optional<std::string> copied(std::optional<std::string_view> path) {
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

Parsed parseAndFormat(std::string_view text, const CounterRaise& raise) {
  KeywordList list(*std::pmr::new_delete_resource());
  const RevisionLines lines = parseRevisionText(text, list, raise);
  return {.changed = lines.changed,
          .counters = lines.counters.current,
          .proto = copied(lines.proto),
          .target = copied(lines.target),
          .file = formatRevisionFile(list, *std::pmr::new_delete_resource())};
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

  const fuzz::Parsed first = fuzz::parseAndFormat(text, raise);
  const fuzz::Parsed again = fuzz::parseAndFormat(first.file, {});
  check(!again.changed, "a written file lacks no counter");
  check(again.file == first.file, "a written file writes back as it was");
  check(again.counters == first.counters, "a written file keeps the counters");
  check(again.proto == first.proto && again.target == first.target, "a written file keeps the paths");
  return 0;
}
