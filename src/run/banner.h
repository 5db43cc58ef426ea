#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "run/terminal_style.h"

namespace quillet {

// The first line of every run: the program, its version and the system it was built for.
std::string banner(const TerminalStyle& style);

// The banner's pieces in their order, which printing it writes without making the text first.
inline constexpr std::size_t bannerPieceCount = 12;
std::array<std::string_view, bannerPieceCount> bannerPieces(const TerminalStyle& style);

// What "?" prints: the command-line template alone.
std::string templateLine();

// What --help prints: the usage line, the items, the return codes and where the manual is.
std::string help();

}  // namespace quillet
