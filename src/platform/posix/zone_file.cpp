#include "platform/posix/zone_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <utility>

#include "platform/posix/file_descriptor.h"

namespace quillet::platform {
namespace {

using namespace std::chrono;

// The big-endian number of `width` bytes at `at`, which the caller has checked to be there.
std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The counts that a header of a zone file gives its data block.
struct Counts {
  std::uint64_t utIndicators, standardIndicators, leapSeconds, transitions, types, designationBytes;

  // The bytes of the data block, its times `timeWidth` bytes wide.
  std::uint64_t dataSize(std::uint64_t timeWidth) const {
    return transitions * (timeWidth + 1) + types * typeSize + designationBytes + leapSeconds * (timeWidth + 4) +
           standardIndicators + utIndicators;
  }

  static constexpr std::uint64_t typeSize = 6;  // the offset (4 bytes), whether it is DST, the designation
};

constexpr std::size_t headerSize = 44;
constexpr std::size_t countsAt = 20;  // in a header, after the magic, the version and 15 bytes unused

// The counts of the header at `at`; nullopt when no header is there.
std::optional<Counts> headerAt(std::string_view bytes, std::size_t at) {
  if (bytes.size() < at + headerSize || bytes.substr(at, 4) != "TZif") return std::nullopt;
  std::size_t next = at + countsAt;
  const auto count = [&] { return bigEndian(bytes, std::exchange(next, next + 4), 4); };
  return Counts{count(), count(), count(), count(), count(), count()};  // read in order, as listed
}

constexpr int daysOfAYear = 365;
constexpr int marchFirst = 60;  // as Jn counts, never counting 29 February
constexpr int lastWeek = 5;     // Mm.5.d: the last such weekday of the month
constexpr int saturday = 6;

// A day of the year on which the zone's rule changes between standard and daylight saving time,
// and the local time of day of the change (-167 to 167 hours).
struct ChangeRule {
  enum class Kind { julianWithoutLeapDay, dayOfYear, weekdayOfMonth } kind{};
  int day = 0;    // Jn: 1 to 365; n: 0 to 365; Mm.w.d: the weekday, 0 (Sunday) to 6
  int week = 0;   // Mm.w.d: 1 to 5, 5 the last
  int month = 0;  // Mm.w.d: 1 to 12
  seconds time = hours{2};

  // The moment of the change in `year`, reckoned from the offset `before` (seconds ahead of UTC) in force until then.
  sys_seconds in(year year, seconds before) const {
    const sys_days first = year / January / 1;
    sys_days day_;
    switch (kind) {
      case Kind::julianWithoutLeapDay:
        day_ = first + days{day - 1 + (day >= marchFirst && year.is_leap() ? 1 : 0)};
        break;
      case Kind::dayOfYear: day_ = first + days{day}; break;
      case Kind::weekdayOfMonth: {
        const auto monthOf = year / std::chrono::month(static_cast<unsigned>(month));
        const auto weekday_ = weekday(static_cast<unsigned>(day));
        day_ = week == lastWeek ? sys_days{monthOf / weekday_[last]}
                                : sys_days{monthOf / weekday_[static_cast<unsigned>(week)]};
        break;
      }
    }
    return day_ + time - before;
  }
};

// The rule that a zone file's footer gives every moment after its last change: a standard
// offset, and perhaps a daylight saving one with the days that begin and end it.
struct ZoneRule {
  seconds standard{};
  bool hasDaylightSaving = false;
  seconds daylightSaving{};
  ChangeRule start, end;

  // The offset at `moment`, by the changes of its year in UTC, as the C library reckons them.
  seconds at(sys_seconds moment) const {
    if (!hasDaylightSaving) return standard;
    const year year = year_month_day{floor<days>(moment)}.year();
    const sys_seconds begins = start.in(year, standard);
    const sys_seconds ends = end.in(year, daylightSaving);
    // Where daylight saving time spans the turn of the year (the southern hemisphere), it is in
    // force outside the span from its end to its start.
    const bool inForce = begins > ends ? moment < ends || moment >= begins : moment >= begins && moment < ends;
    return inForce ? daylightSaving : standard;
  }
};

// Reads a time zone rule in the form of the TZ variable, as the footer of a zone file holds it.
class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}

  std::optional<ZoneRule> rule() {
    ZoneRule rule;
    const auto standard = nameAndOffset();
    if (!standard) return std::nullopt;
    rule.standard = *standard;
    if (atEnd()) return rule;
    if (!name()) return std::nullopt;
    rule.hasDaylightSaving = true;
    rule.daylightSaving = rule.standard + hours{1};
    if (!atEnd() && peek() != ',') {
      const auto ahead = offset(24);
      if (!ahead) return std::nullopt;
      rule.daylightSaving = -*ahead;
    }
    // A zone with daylight saving time and no days for it gets a default that is no file's.
    const auto start = accept(',') ? changeRule() : std::nullopt;
    const auto end = start && accept(',') ? changeRule() : std::nullopt;
    if (!end || !atEnd()) return std::nullopt;
    rule.start = *start;
    rule.end = *end;
    return rule;
  }

 private:
  bool atEnd() const { return at_ == text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[at_]; }
  bool accept(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  // A standard name and its offset, which the form counts west of UTC: the seconds ahead.
  std::optional<seconds> nameAndOffset() {
    if (!name()) return std::nullopt;
    const auto behind = offset(24);
    if (!behind) return std::nullopt;
    return -*behind;
  }

  // A name of three letters or more, or three or more letters, digits and signs within <>.
  bool name() {
    const bool quoted = accept('<');
    const std::size_t from = at_;
    while (isLetter(peek()) || (quoted && (isDigit(peek()) || peek() == '+' || peek() == '-'))) ++at_;
    return at_ - from >= 3 && (!quoted || accept('>'));
  }

  // A number of one to `digits` digits, at most `most`.
  std::optional<int> number(int digits, int most) {
    int value = 0;
    int read = 0;
    for (; read < digits && isDigit(peek()); ++read) value = value * 10 + (text_[at_++] - '0');
    if (read == 0 || value > most) return std::nullopt;
    return value;
  }

  // [+-]hh[:mm[:ss]], its hours at most `mostHours`.
  std::optional<seconds> offset(int mostHours) {
    const bool negative = accept('-');
    if (!negative) accept('+');
    const auto hh = number(3, mostHours);
    if (!hh) return std::nullopt;
    seconds value = hours{*hh};
    for (const seconds unit : {seconds{minutes{1}}, seconds{1}}) {
      if (!accept(':')) break;
      const auto part = number(2, 59);
      if (!part) return std::nullopt;
      value += *part * unit;
    }
    return negative ? -value : value;
  }

  // Jn, n or Mm.w.d, with /time or at 02:00.
  std::optional<ChangeRule> changeRule() {
    ChangeRule rule;
    std::optional<int> day;
    if (accept('J')) {
      rule.kind = ChangeRule::Kind::julianWithoutLeapDay;
      day = number(3, daysOfAYear);
      if (day == 0) return std::nullopt;
    } else if (accept('M')) {
      rule.kind = ChangeRule::Kind::weekdayOfMonth;
      const auto month = number(2, 12);
      const auto week = month && *month > 0 && accept('.') ? number(1, lastWeek) : std::nullopt;
      day = week && *week > 0 && accept('.') ? number(1, saturday) : std::nullopt;
      if (!day) return std::nullopt;
      rule.month = *month;
      rule.week = *week;
    } else {
      rule.kind = ChangeRule::Kind::dayOfYear;
      day = number(3, daysOfAYear);
    }
    if (!day) return std::nullopt;
    rule.day = *day;
    if (accept('/')) {
      const auto time = offset(167);
      if (!time) return std::nullopt;
      rule.time = *time;
    }
    return rule;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The parts of a zone file's second data block, the one with 64-bit times.
struct ZoneData {
  std::string_view times;    // 8 bytes a change, ascending
  std::string_view indexes;  // a byte a change: the type that it begins
  std::string_view types;    // Counts::typeSize bytes a type
  std::string_view footer;   // the rule after the last change; empty when that change holds on
  std::uint64_t typeCount = 0;

  std::uint64_t changes() const { return indexes.size(); }
  std::int64_t timeOf(std::uint64_t change) const {
    return static_cast<std::int64_t>(bigEndian(times, static_cast<std::size_t>(change) * 8, 8));
  }
  bool isDaylightSaving(std::uint64_t type) const {
    return types[static_cast<std::size_t>(type * Counts::typeSize + 4)] != 0;
  }
  std::int32_t offsetOf(std::uint64_t type) const {
    return static_cast<std::int32_t>(bigEndian(types, static_cast<std::size_t>(type * Counts::typeSize), 4));
  }
  std::optional<std::int32_t> offsetAfter(std::uint64_t change) const {
    const auto type = static_cast<unsigned char>(indexes[static_cast<std::size_t>(change)]);
    if (type >= typeCount) return std::nullopt;
    return offsetOf(type);
  }
};

// The second data block of `bytes` and its footer; nullopt when the file has none, is cut short,
// or counts leap seconds, which the offset alone would not tell.
std::optional<ZoneData> zoneData(std::string_view bytes) {
  const auto first = headerAt(bytes, 0);
  if (!first || bytes[4] < '2') return std::nullopt;
  const std::uint64_t secondAt = headerSize + first->dataSize(4);
  if (secondAt > bytes.size()) return std::nullopt;
  const auto counts = headerAt(bytes, static_cast<std::size_t>(secondAt));
  if (!counts || counts->leapSeconds != 0 || counts->types == 0) return std::nullopt;
  const std::uint64_t dataAt = secondAt + headerSize;
  const std::uint64_t footerAt = dataAt + counts->dataSize(8);
  if (footerAt >= bytes.size() || bytes[static_cast<std::size_t>(footerAt)] != '\n') return std::nullopt;
  const std::size_t footerEnd = bytes.find('\n', static_cast<std::size_t>(footerAt) + 1);
  if (footerEnd == std::string_view::npos) return std::nullopt;
  const auto part = [&](std::uint64_t at, std::uint64_t size) {
    return bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
  };
  const std::uint64_t indexesAt = dataAt + counts->transitions * 8;
  const std::uint64_t typesAt = indexesAt + counts->transitions;
  return ZoneData{.times = part(dataAt, counts->transitions * 8),
                  .indexes = part(indexesAt, counts->transitions),
                  .types = part(typesAt, counts->types * Counts::typeSize),
                  .footer = bytes.substr(static_cast<std::size_t>(footerAt) + 1,
                                         footerEnd - static_cast<std::size_t>(footerAt) - 1),
                  .typeCount = counts->types};
}

}  // namespace

std::optional<std::int32_t> zoneOffsetAt(std::string_view bytes, std::int64_t utcSeconds) {
  const auto zone = zoneData(bytes);
  if (!zone) return std::nullopt;
  // A zone without changes is read by its one type alone; C libraries part ways on others.
  if (zone->changes() == 0) {
    if (zone->typeCount == 1 && !zone->isDaylightSaving(0)) return zone->offsetOf(0);
    return std::nullopt;
  }
  if (utcSeconds < zone->timeOf(0)) return std::nullopt;
  const std::uint64_t last = zone->changes() - 1;
  if (utcSeconds >= zone->timeOf(last)) {
    if (zone->footer.empty()) return zone->offsetAfter(last);
    const auto rule = RuleReader(zone->footer).rule();
    if (!rule) return std::nullopt;
    return static_cast<std::int32_t>(rule->at(sys_seconds{seconds{utcSeconds}}).count());
  }
  // The last change at or before the moment: timeOf(low) <= utcSeconds < timeOf(high).
  std::uint64_t low = 0;
  std::uint64_t high = last;
  while (high - low > 1) {
    const std::uint64_t middle = low + (high - low) / 2;
    (zone->timeOf(middle) <= utcSeconds ? low : high) = middle;
  }
  return zone->offsetAfter(low);
}

std::optional<std::int32_t> zoneFileOffsetAt(const char* path, std::int64_t utcSeconds) {
  // Larger than any zone of the database: a file that fills it is left to the C library.
  std::array<char, 16384> buffer;
  const FileDescriptor fd(retryInterrupted([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) return errno == ENOENT || errno == ENOTDIR ? std::optional<std::int32_t>(0) : std::nullopt;
  const ssize_t got = retryInterrupted([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
  if (got <= 0 || static_cast<std::size_t>(got) == buffer.size()) return std::nullopt;
  return zoneOffsetAt(std::string_view(buffer.data(), static_cast<std::size_t>(got)), utcSeconds);
}

}  // namespace quillet::platform
