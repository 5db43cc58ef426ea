#pragma once

#include <string_view>

#include "platform/system.h"

namespace quillet {

// The escape sequences that style the banner and the summary line.
struct TerminalStyle {
  std::string_view bold;
  std::string_view italics;
  std::string_view plain;  // ends bold and italics
};

inline constexpr TerminalStyle ansiStyle{"\x1b[0;1m", "\x1b[0;3m", "\x1b[0m"};
inline constexpr TerminalStyle noStyle{};

// The style of this run's messages: ansiStyle, or noStyle when NO_COLOR is set to a non-empty
// value or TERM is "dumb", by which a user or a terminal that cannot show the sequences says so.
TerminalStyle terminalStyle(platform::System& system);

}  // namespace quillet
