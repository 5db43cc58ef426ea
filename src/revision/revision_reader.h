#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "revision/derived_keywords.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"
#include "text/text_encoding.h"

namespace quillet {

// What the lines of a revision file give the run besides their entries.
struct RevisionLines {
  bool changed = false;  // a counter was raised or added, so that the file must be written back
  RevisionCounters counters;
  std::optional<std::string_view> proto;  // the last PROTO line's value, in the list's text
  std::optional<std::string_view> target;
};

// Turns the text of a revision file into entries at the end of `list`, one for each line that
// has a name before a "=" (a line ends at a LF, a CR LF or a lone CR), and reads the recognised
// names PROTO, TARGET, VERSION, REVISION and BUILD (a name counts as one of these when it equals
// it, blanks before the "=" set aside). Raises the counters that `raise` names, and adds each
// counter that no line names, with the value "0", at the head of the list. The list keeps a copy
// of `text`, which its entries and the paths read refer to. Throws std::bad_alloc when memory is
// exhausted.
RevisionLines parseRevisionText(std::string_view text, KeywordList& list, const CounterRaise& raise);

// The part of a revision file's text that holds its lines: after UTF-8's byte-order mark, which
// `mark` tells, when the text begins with one.
struct RevisionText {
  std::string_view lines;
  text::ByteOrderMark mark = text::ByteOrderMark::absent;
};

// The lines of the revision file at `path`, whose text is `text`, as readRevisionFile finds them.
// Throws Failure UREV (naming the encoding) for a text in UTF-16 or UTF-32, whose lines a reader
// of bytes would take apart.
RevisionText decodeRevisionText(std::string_view text, const std::string& path);

// Whether the reader fills `info` from a line of this name: a counter or a path.
bool isRecognisedName(std::string_view name);

struct RevisionRead {
  RevisionLines lines;
  std::size_t bytesRead = 0;                               // the file's size
  text::ByteOrderMark mark = text::ByteOrderMark::absent;  // the file begins with UTF-8's mark
  platform::DateStamp moment;                              // that the run stamps
};

// Reads the open revision file at `path` whole, parses it into `list`, which keeps the text
// without copying it, and gives the moment that the run stamps (stampMoment), from which the
// derived keywords are made (see DerivedKeywords). Its lines are those that decodeRevisionText
// finds. Throws Failure RREV when reading fails, UREV as decodeRevisionText does, EPOC when
// SOURCE_DATE_EPOCH names no moment, and std::bad_alloc when memory is exhausted.
RevisionRead readRevisionFile(platform::System& system, platform::ReadableFile& file, const std::string& path,
                              KeywordList& list, const CounterRaise& raise);

}  // namespace quillet
