#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "revision/keyword_list.h"

namespace quillet {

// The longest placeholder name; a longer one is an error, not a name.
inline constexpr std::size_t maxNameLength = 1000;
// Field widths are bounded to this many characters in either direction.
inline constexpr std::int32_t maxFieldWidth = 500;

// Appends to `out` a field of |width| characters holding `value`: left-aligned and filled with
// spaces for a width above 0, right-aligned for one below 0. A value longer than the field
// gives its first characters. A width of 0 appends nothing.
void padField(std::string_view value, std::int32_t width, std::pmr::string& out);

// Copies the prototype with each placeholder replaced by its keyword's value. A placeholder is a
// "$", optional blanks, a "{", an optional field width in the notation of parseNumber, a name,
// and a "}". An unknown name expands to nothing. Everything else, an unclosed placeholder and a
// "$" that opens none included, is copied unchanged. Throws Failure KEYL for a name longer than
// maxNameLength, and std::bad_alloc when memory is exhausted.
std::pmr::string expandPrototype(std::string_view prototype, const KeywordList& list,
                                 std::pmr::memory_resource& memory);

}  // namespace quillet
