#include "run/banner.h"

#include "run/build_info.h"
#include "run/command_line.h"
#include "text/format.h"

namespace quillet {

std::string banner() {
  return text::formatText("\x1b[0;1mQuillet %s [%s,%s] \x1b[0;3m%s\x1b[0m\n", build::version, build::system,
                          build::processor, "(c) 2026 the Quillet developers, MIT licence");
}

std::string usage() {
  return text::formatText(
      "Usage: quillet %s\n"
      "  REVFILE, RV       the revision file, whose counters are raised and written back (required)\n"
      "  TARGET            the file to generate; a TARGET line in the revision file wins\n"
      "  PROTO             the prototype of the target; a PROTO line in the revision file wins\n"
      "  INCBUILD, IB      raise BUILD\n"
      "  INCREVISION, IR   raise REVISION\n"
      "  INCVERSION, IV    raise VERSION\n"
      "  VERBOSE, DEBUG    report every step\n"
      "A text item is given as NAME=VALUE, as NAME VALUE, or by its place; a switch by its name.\n",
      commandTemplate);
}

}  // namespace quillet
