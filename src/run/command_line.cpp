#include "run/command_line.h"

#include "platform/read_args.h"

namespace quillet {
namespace {

// The slots of the template, in the order of commandItems.
enum Slot { revFile, target, proto, incBuild, incRevision, incVersion, verbose };
static_assert(commandItems[verbose].names == "VERBOSE=DEBUG");

}  // namespace

std::optional<CommandLine> parseCommandLine(std::span<const std::string_view> words) {
  const auto slots = platform::ReadArgs(commandTemplate, words);
  if (!slots) return std::nullopt;
  const auto& given = *slots;
  CommandLine commandLine;
  commandLine.revisionPath = given[revFile].text;
  commandLine.verbose = given[verbose].given;
  RevisionInfo& info = commandLine.info;
  info.target = given[target].text;
  info.proto = given[proto].text;
  info.incBuild = given[incBuild].given;
  info.incRevision = given[incRevision].given;
  info.incVersion = given[incVersion].given;
  return commandLine;
}

InfoRequest infoRequest(std::span<const std::string_view> words) {
  if (words.size() != 1) return InfoRequest::none;
  if (words[0] == "?") return InfoRequest::commandTemplate;
  if (words[0] == "-h" || words[0] == "--help") return InfoRequest::help;
  if (words[0] == "--version") return InfoRequest::version;
  return InfoRequest::none;
}

}  // namespace quillet
