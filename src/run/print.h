#pragma once

#include <span>
#include <string_view>

#include "platform/system.h"
#include "text/format.h"

namespace quillet {

// Expands `format` with `args` (see formatText) and writes the text to the program's output in
// one write. Returns the number of bytes written, 0 after a short or failed write, which is not
// reported: a message that cannot be shown must not stop the run. A message of ordinary length
// takes no memory (see FormattedText).
template <typename... Args>
std::size_t printText(platform::System& system, std::string_view format, const Args&... args) {
  text::FormattedText text;
  text::formatInto(text, format, args...);
  return system.Write(text.view());
}

// As printText, for a message of a fixed shape that is its pieces one after another: a line
// that every run prints is made without the format engine.
inline std::size_t printPieces(platform::System& system, std::span<const std::string_view> pieces) {
  text::FormattedText text;
  for (const std::string_view piece : pieces) text.append(piece);
  return system.Write(text.view());
}

}  // namespace quillet
