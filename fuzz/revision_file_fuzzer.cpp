// The revision file parser against its writer: the file that a parse writes back must read as it
// was written, with the same counters, and write back the same again.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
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
  RevisionInfo info;
  std::pmr::string file;
};

Parsed parseAndFormat(std::string_view text, const RevisionInfo& switches) {
  KeywordList list(*std::pmr::new_delete_resource());
  Parsed parsed;
  parsed.info = switches;
  parsed.changed = parseRevisionText(text, list, parsed.info);
  parsed.file = formatRevisionFile(list, *std::pmr::new_delete_resource());
  return parsed;
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet;
  using fuzz::check;
  if (size == 0) return 0;
  // The first byte chooses the switches; the rest is the file.
  RevisionInfo switches;
  switches.incVersion = (data[0] & 1) != 0;
  switches.incRevision = (data[0] & 2) != 0;
  switches.incBuild = (data[0] & 4) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const fuzz::Parsed first = fuzz::parseAndFormat(text, switches);
  const fuzz::Parsed again = fuzz::parseAndFormat(first.file, RevisionInfo{});
  check(!again.changed, "a written file lacks no counter");
  check(again.file == first.file, "a written file writes back as it was");
  check(again.info.version == first.info.version && again.info.revision == first.info.revision &&
            again.info.build == first.info.build,
        "a written file keeps the counters");
  check(again.info.proto == first.info.proto && again.info.target == first.info.target,
        "a written file keeps the paths");
  return 0;
}
