#pragma once

// The offset from UTC of a zone file (the TZif files of the time zone database), read by the
// program itself: the C library's reader spends seven system calls on what one open, one read
// and one close give, on every run that has no TZ of its own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillet::platform {

// The seconds that the zone file `bytes` sets local time ahead of UTC at the moment
// `utcSeconds` after 1 January 1970, 00:00 UTC. Nullopt where this reader might differ from the
// C library, which is then to be asked: a file of the first version, one with leap seconds, one
// cut short or malformed, a rule it does not read, a moment before the file's first change.
std::optional<std::int32_t> zoneOffsetAt(std::string_view bytes, std::int64_t utcSeconds);

// zoneOffsetAt of the file at `path`: 0 (UTC) when there is no such file, as the C library reads
// a missing zone. Nullopt also when it does not open for another reason or does not come whole
// in one read.
std::optional<std::int32_t> zoneFileOffsetAt(const char* path, std::int64_t utcSeconds);

}  // namespace quillet::platform
