/*
 * Picks ansiStyle unless NO_COLOR or TERM objects, so with neither variable set messages are
 * styled.
 */
#include "run/terminal_style.h"

namespace quillet {

TerminalStyle terminalStyle(platform::System& system) {
  const auto noColor = system.Environment("NO_COLOR");
  if (noColor && !noColor->empty()) return noStyle;
  if (system.Environment("TERM") == "dumb") return noStyle;
  return ansiStyle;
}

}  // namespace quillet
