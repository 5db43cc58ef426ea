#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "revision/revision_info.h"

namespace quillet {

// One item of the command line.
struct CommandItem {
  enum class Kind { text, requiredText, toggle };

  std::string_view names;    // as the template spells them: "RV=REVFILE", both names equal
  Kind kind;
  std::string_view meaning;  // what --help says of it
};

// The items, in template order: the parser, the template and the help text all read this table.
inline constexpr std::array<CommandItem, 7> commandItems{{
    {"RV=REVFILE", CommandItem::Kind::requiredText, "the revision file, whose counters are raised and written back"},
    {"TARGET", CommandItem::Kind::text, "the file to generate; a TARGET line in the revision file wins"},
    {"PROTO", CommandItem::Kind::text, "the prototype of the target; a PROTO line in the revision file wins"},
    {"IB=INCBUILD", CommandItem::Kind::toggle, "raise BUILD"},
    {"IR=INCREVISION", CommandItem::Kind::toggle, "raise REVISION"},
    {"IV=INCVERSION", CommandItem::Kind::toggle, "raise VERSION"},
    {"VERBOSE=DEBUG", CommandItem::Kind::toggle, "report every step"},
}};

// The template's mark of an item's kind: "/A" required, "/S" a switch.
constexpr std::string_view kindMark(CommandItem::Kind kind) {
  switch (kind) {
    case CommandItem::Kind::requiredText: return "/A";
    case CommandItem::Kind::toggle: return "/S";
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

// "RV=REVFILE/A,TARGET,PROTO,IB=INCBUILD/S,IR=INCREVISION/S,IV=INCVERSION/S,VERBOSE=DEBUG/S"
inline constexpr std::string_view commandTemplate{detail::commandTemplateText.data(),
                                                  detail::commandTemplateText.size()};

struct CommandLine {
  std::string revisionPath;
  RevisionInfo info;  // the paths and switches of the command line; the counters 0
  bool verbose = false;
};

// Reads the command-line words by the template; nullopt when they do not fit it. Paths are kept
// whole, whatever their length.
std::optional<CommandLine> parseCommandLine(std::span<const std::string_view> words);

// What a command line of a single word asks for instead of a run: "?" the template, "-h" or
// "--help" the usage with its explanation, "--version" the banner alone.
enum class InfoRequest { none, commandTemplate, help, version };

InfoRequest infoRequest(std::span<const std::string_view> words);

}  // namespace quillet
