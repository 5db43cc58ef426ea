// A whole run in process, through the test system, in a scratch directory: the revision file, the
// prototype, the switches and the faults of the system all come from the input. Whatever they
// are, the run ends with one of its return codes, leaves no temporary file, and has made the
// target when it reports success. A run that went through whole is followed by one that raises
// nothing, over an old target that the input alters (or not), which must leave the target as the
// first run wrote it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "run/quillet.h"
#include "support/files.h"
#include "support/test_system.h"

namespace quillet::fuzz {
namespace {

namespace fs = std::filesystem;

// The input: two bytes of switches (the high four of the first choose how the target is altered
// before the second run) and faults, then the revision file, a byte 0, the prototype.
struct RunInput {
  std::uint8_t switches = 0;
  std::uint8_t faults = 0;
  std::string revision;
  std::string prototype;
};

RunInput readInput(std::string_view input) {
  RunInput run;
  if (input.size() >= 2) {
    run.switches = static_cast<std::uint8_t>(input[0]);
    run.faults = static_cast<std::uint8_t>(input[1]);
    input.remove_prefix(2);
  }
  const std::size_t split = std::min(input.find('\0'), input.size());
  run.revision = input.substr(0, split);
  if (split < input.size()) run.prototype = input.substr(split + 1);
  // The run must stay in its directory: no path of the revision file may name another place, so
  // PROTO and TARGET lines are made ordinary keywords and no "/" is left.
  for (const std::string_view name : {"PROTO", "TARGET"}) {
    for (std::size_t at = run.revision.find(name); at != std::string::npos; at = run.revision.find(name, at + 1)) {
      run.revision[at] = static_cast<char>(run.revision[at] - 'A' + 'a');
    }
  }
  for (char& c : run.revision) {
    if (c == '/') c = '_';
  }
  return run;
}

void setFaults(testing::TestSystem& system, std::uint8_t faults) {
  system.faults = {};
  system.memory.allocationsLeft.reset();
  switch (faults & 7) {
    case 1: system.faults.openNewFails = true; break;
    case 2: system.faults.writeFails = true; break;
    case 3: system.faults.flushFails = true; break;
    case 4: system.faults.renameFails = true; break;
    case 5: system.faults.mayNotWrite = true; break;
    case 6: system.faults.readFailsAfter = faults >> 3; break;
    case 7: system.memory.allocationsLeft = faults >> 3; break;
    default: system.faults.noConsole = faults == 0xf8; break;
  }
}

// The target `written` altered as `how` says: the same, or with one byte changed (at a place that
// `where` picks), one more, one less, or none.
std::string altered(std::string written, unsigned how, unsigned where) {
  switch (how % 5) {
    case 1:
      if (!written.empty()) written[where % written.size()] ^= 1;
      break;
    case 2: written += 'x'; break;
    case 3:
      if (!written.empty()) written.pop_back();
      break;
    case 4: written.clear(); break;
    default: break;
  }
  return written;
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet;
  using fuzz::check;
  namespace fs = std::filesystem;
  static const testing::ScratchDirectory dir;
  static const std::string revisionPath = dir / "v.rev";
  static const std::string protoPath = dir / "p";
  static const std::string targetPath = dir / "t";

  const fuzz::RunInput input = fuzz::readInput({reinterpret_cast<const char*>(data), size});
  for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
  testing::writeFile(revisionPath, input.revision);
  testing::writeFile(protoPath, input.prototype);

  std::vector<std::string> words{revisionPath, "PROTO=" + protoPath, "TARGET=" + targetPath};
  const char* const switches[] = {"INCBUILD", "INCREVISION", "INCVERSION", "VERBOSE"};
  for (int bit = 0; bit < 4; ++bit) {
    if ((input.switches >> bit & 1) != 0) words.emplace_back(switches[bit]);
  }
  const std::vector<std::string_view> views(words.begin(), words.end());

  static testing::TestSystem system;
  system.output.clear();
  fuzz::setFaults(system, input.faults);
  const ReturnCode code = runQuillet(system, views);
  system.memory.allocationsLeft.reset();

  check(code == ReturnCode::done || code == ReturnCode::notAllWritten || code == ReturnCode::failed ||
            code == ReturnCode::noConsole,
        "a run ends with one of its return codes");
  const std::set<std::string> known{revisionPath, protoPath, targetPath};
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    check(known.contains(entry.path().string()), "a run leaves no temporary file");
  }
  if (code != ReturnCode::done && code != ReturnCode::notAllWritten) return 0;
  const std::optional<std::string> written = testing::readFile(targetPath);
  check(written.has_value(), "a run that went through made its target");
  if (code != ReturnCode::done) return 0;  // the next run would read the counters unraised

  testing::writeFile(targetPath, fuzz::altered(*written, input.switches >> 4, input.faults));
  system.faults = {};
  system.output.clear();
  const std::vector<std::string_view> again(views.begin(), views.begin() + 3);
  runQuillet(system, again);
  check(testing::readFile(targetPath) == written, "a run that raises nothing writes the target as before");
  return 0;
}
