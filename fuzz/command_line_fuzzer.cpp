// The command line: words that fit the template give the same command line again when written
// back in the NAME=VALUE form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "fuzz_check.h"
#include "platform/native_system.h"
#include "run/command_line.h"

namespace quillet::fuzz {
namespace {

// The words of the input, split at each byte 0.
std::vector<std::string_view> wordsOf(std::string_view input) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    words.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// A command line that gives `commandLine` with every item named.
std::vector<std::string> namedWords(const CommandLine& commandLine, bool targetGiven, bool protoGiven) {
  std::vector<std::string> words{"REVFILE=" + commandLine.paths.revision};
  if (targetGiven) words.push_back("TARGET=" + commandLine.paths.target);
  if (protoGiven) words.push_back("PROTO=" + commandLine.paths.proto);
  if (commandLine.raise.build) words.push_back("INCBUILD");
  if (commandLine.raise.revision) words.push_back("INCREVISION");
  if (commandLine.raise.version) words.push_back("INCVERSION");
  if (commandLine.verbose) words.push_back("VERBOSE");
  return words;
}

// The command line that `words` give; nullopt when they do not fit the template.
std::optional<CommandLine> parsed(std::span<const std::string_view> words) {
  try {
    platform::NativeSystem system;  // asked only whether a word close to a switch names a file
    return parseCommandLine(words, system);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet;
  using fuzz::check;
  const std::vector<std::string_view> words = fuzz::wordsOf({reinterpret_cast<const char*>(data), size});
  infoRequest(words);
  const std::optional<CommandLine> parsed = fuzz::parsed(words);
  if (!parsed) return 0;

  // An empty text is taken for an item not given: the two cannot be told apart afterwards.
  const std::vector<std::string> named =
      fuzz::namedWords(*parsed, !parsed->paths.target.empty(), !parsed->paths.proto.empty());
  const std::vector<std::string_view> namedViews(named.begin(), named.end());
  const std::optional<CommandLine> again = fuzz::parsed(namedViews);
  check(again.has_value(), "a command line written back in named form fits the template");
  check(again->paths.revision == parsed->paths.revision && again->paths.target == parsed->paths.target &&
            again->paths.proto == parsed->paths.proto && again->verbose == parsed->verbose &&
            again->raise.build == parsed->raise.build && again->raise.revision == parsed->raise.revision &&
            again->raise.version == parsed->raise.version,
        "a command line written back in named form means the same");
  return 0;
}
