#pragma once

#include <string>
#include <string_view>

namespace quillet::text {

// Appends `bytes` to `out` as a JSON string, quotes included, that a reader of UTF-8 takes back
// as the same text: the quote, the backslash and every control character (codes 0 to 31) escaped,
// the short escapes where JSON has one ("\n", "\t", ...), "\u00XX" for the others. Bytes that are
// not UTF-8 (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, a code
// above U+10FFFF) become "\ufffd", one for each longest piece that could have begun a character, as
// Unicode recommends: a revision file in Latin-1 still gives its other values whole. Throws
// std::bad_alloc when memory is exhausted.
void appendJsonString(std::string& out, std::string_view bytes);

}  // namespace quillet::text
