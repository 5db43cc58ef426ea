#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "revision/revision_info.h"
#include "run/read_args.h"

namespace quillet {

// One item of the command line.
struct CommandItem {
  using Kind = ArgItem::Kind;

  std::string_view names;  // as the template spells them: "RV=REVFILE", both names equal
  Kind kind;
  std::string_view meaning;  // what --help says of it
};

// The items, in template order: the parser, the template and the help text all read this table.
inline constexpr std::array<CommandItem, 14> commandItems{{
    {"RV=REVFILE", CommandItem::Kind::requiredText, "the revision file, whose counters are raised and written back"},
    {"TARGET", CommandItem::Kind::text, "the file to generate; a TARGET line in the revision file wins"},
    {"PROTO", CommandItem::Kind::text, "the prototype of the target; a PROTO line in the revision file wins"},
    {"IB=INCBUILD", CommandItem::Kind::toggle, "raise BUILD"},
    {"IR=INCREVISION", CommandItem::Kind::toggle, "raise REVISION"},
    {"IV=INCVERSION", CommandItem::Kind::toggle, "raise VERSION"},
    {"VERBOSE=DEBUG", CommandItem::Kind::toggle, "report every step"},
    {"-D=--define", CommandItem::Kind::repeated,
     "NAME=VALUE: a keyword for the placeholders that hides a line or git keyword of that name"},
    {"--get", CommandItem::Kind::repeated, "NAME: print this keyword's value alone, after any raise; write nothing"},
    {"--dry-run", CommandItem::Kind::toggle, "the whole run and its messages, writing nothing"},
    {"--strict", CommandItem::Kind::toggle,
     "a placeholder that gives nothing, or a --get git keyword that git gives nothing, is an error"},
    {"--stamp", CommandItem::Kind::repeated,
     "TARGET=PROTO: one more file to generate, from its prototype, with the same values"},
    {"--json", CommandItem::Kind::toggle,
     "print every keyword's value, after any raise, as one JSON object; write nothing"},
    {"LOWERTOZERO", CommandItem::Kind::toggle,
     "a raised VERSION sets REVISION and BUILD to 0, a raised REVISION BUILD"},
}};

// The template's mark of an item's kind: "/A" required, "/S" a switch, "/M" repeatable.
constexpr std::string_view kindMark(CommandItem::Kind kind) {
  switch (kind) {
    case CommandItem::Kind::requiredText: return "/A";
    case CommandItem::Kind::toggle: return "/S";
    case CommandItem::Kind::repeated: return "/M";
    case CommandItem::Kind::text: break;
  }
  return "";
}

namespace detail {

constexpr std::size_t templateLength() {
  std::size_t length = commandItems.size() - 1;  // the commas
  for (const CommandItem& item : commandItems) length += item.names.size() + kindMark(item.kind).size();
  return length;
}

constexpr std::array<char, templateLength()> templateText() {
  std::array<char, templateLength()> text{};
  std::size_t at = 0;
  const auto put = [&](std::string_view part) {
    for (const char c : part) text[at++] = c;
  };
  for (const CommandItem& item : commandItems) {
    if (at != 0) put(",");
    put(item.names);
    put(kindMark(item.kind));
  }
  return text;
}

inline constexpr auto commandTemplateText = templateText();

}  // namespace detail

// "RV=REVFILE/A,TARGET,PROTO,IB=INCBUILD/S,IR=INCREVISION/S,IV=INCVERSION/S,VERBOSE=DEBUG/S,
// -D=--define/M,--get/M,--dry-run/S,--strict/S,--stamp/M,--json/S,LOWERTOZERO/S"
inline constexpr std::string_view commandTemplate{detail::commandTemplateText.data(),
                                                  detail::commandTemplateText.size()};

// The template's items as the command line is read by them, parsed when the program is compiled.
inline constexpr auto commandArgItems = parseArgTemplate<commandItems.size()>(commandTemplate);

// What a run does with the files.
enum class RunKind {
  full,    // raises, writes back and generates the target
  dryRun,  // as full, and says what it would write instead of writing it
  values,  // prints the values of the keywords that --get names, and writes nothing
  json,    // prints every keyword's value as one JSON object, and writes nothing
};

// A keyword that the command line defines, viewing its word: the keyword list makes the one
// copy, so that many defines cost one copy each.
struct Define {
  std::string_view name;
  std::string_view value;
};

// What the command line asks of the run, which the run never changes.
struct CommandLine {
  RunPaths paths;  // a target or prototype not given is empty
  CounterRaise raise;
  bool verbose = false;
  bool strict = false;  // a placeholder or --get name that gives nothing fails the run
  RunKind kind = RunKind::full;
  std::vector<Define> defines;      // in the order given: a later one of a name wins
  std::vector<std::string> gets;    // the names that --get asks for, in order (with --json, added to it)
  std::vector<StampedFile> stamps;  // the targets after the first, in the order given
};

// Reads the command-line words by the template; the defines view the words, which must outlive
// them. Paths are kept whole, whatever their length. A
// word that fills a path by its place while it is close to a switch's name (see switchNear) must
// name an existing file: only such a word is looked up, through `system`.
//
// Throws a Failure whose subject is the word that made the command line wrong, a misspelt
// switch before any other fault:
//   AMIS  a word by its place close to a switch that names no file (detail: the switch)
//   AOPT  a word that begins with "-" and is no option
//   AEXT  a word with no place left (detail: the switch that it is close to, if any)
//   AVAL  a name without its value
//   ASWI  a switch given a value
//   ATWO  an item given again (detail: the item's name)
//   ARGS  the revision file not given (subject: its item's name)
//   ADEF  a define that is not NAME=VALUE or names a keyword that the program makes or reads
//   ASTP  a --stamp value that is not TARGET=PROTO
CommandLine parseCommandLine(std::span<const std::string_view> words, platform::System& system);

// Whether the words hold --get or --json, wherever it stands: such a run prints values alone,
// whether the words fit the template or not.
bool asksForValues(std::span<const std::string_view> words);

// The switch whose name `word` is within two letters of (by edit distance, without regard to case),
// or empty: a word meant as that switch. The two-letter names are left out, since every short word
// is that close to them.
std::string_view switchNear(std::string_view word);

// What a command line of a single word asks for instead of a run: "?" the template, "-h" or
// "--help" the usage with its explanation, "--version" the banner alone.
enum class InfoRequest { none, commandTemplate, help, version };

InfoRequest infoRequest(std::span<const std::string_view> words);

}  // namespace quillet
