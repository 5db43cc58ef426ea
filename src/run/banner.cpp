#include "run/banner.h"

#include "run/build_info.h"
#include "run/command_line.h"
#include "run/quillet.h"
#include "text/format.h"

namespace quillet {

std::array<std::string_view, bannerPieceCount> bannerPieces(const TerminalStyle& style) {
  return {style.bold,       "Quillet ",
          build::version,   " [",
          build::system,    ",",
          build::processor, "] ",
          style.italics,    "(c) 2026 the Quillet developers, MIT licence",
          style.plain,      "\n"};
}

std::string banner(const TerminalStyle& style) { return text::joined(bannerPieces(style)); }

std::string templateLine() { return text::formatText("%s\n", commandTemplate); }

std::string help() {
  using text::formatText;
  std::string text = formatText(
      "Usage: quillet %s\n"
      "Raises the counters that the switches name in the revision file, writes it back, and\n"
      "generates the target from the prototype.\n"
      "A text item is given as NAME=VALUE, as NAME VALUE, or by its place; /A marks the one that is\n"
      "required, /M one that may be given again and again. A switch (/S) is given by its name alone.\n"
      "Names are matched without regard to case, options (those that begin with -) as spelled; give a\n"
      "file whose name begins with - as ./-name. -D also takes its value joined: -DNAME=VALUE.\n"
      "A word by its place that is close to a switch's name must name an existing file: give a new\n"
      "file of such a name as ./name.\n",
      commandTemplate);
  for (const CommandItem& item : commandItems) {
    text += formatText("  %-17s %s\n", formatText("%s%s", item.names, kindMark(item.kind)), item.meaning);
  }
  text += "Return codes:\n";
  for (const ReturnCodeMeaning& code : returnCodes) {
    text += formatText("  %2ld  %s\n", static_cast<int>(code.code), code.meaning);
  }
  text += "The manual is the page quillet(1): man quillet\n";
  return text;
}

}  // namespace quillet
