#pragma once

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>

#include "platform/replace_file.h"
#include "platform/system.h"
#include "revision/keyword_list.h"
#include "text/text_encoding.h"

namespace quillet {

// The revision file that `list` makes: "name=value" and a line feed for each entry that is not
// derived, in list order, after UTF-8's byte-order mark when `mark` is present, or when the lines
// would otherwise not read back as they are (their first bytes look like another mark, or like
// text in UTF-16 or UTF-32). Throws
// std::bad_alloc when memory is exhausted.
std::pmr::string formatRevisionFile(const KeywordList& list, std::pmr::memory_resource& memory,
                                    text::ByteOrderMark mark = text::ByteOrderMark::absent);

// Replaces the revision file `locked`, which system.OpenLocked gave, with the file that `list` and
// `mark` make (see formatRevisionFile), atomically, writing it as it is made rather
// than gathering it whole in memory.
// Returns what it wrote, or nullopt when the file could not be replaced (as when the path no
// longer leads to the locked file, or the file has other hard links); every file is then exactly
// as it was, and `why` tells why no new file could be opened, where that was the failure.
std::optional<platform::WrittenFile> writeRevisionFile(platform::System& system, const platform::LockedFile& locked,
                                                       const KeywordList& list, text::ByteOrderMark mark,
                                                       platform::OpenFailure& why);

}  // namespace quillet
