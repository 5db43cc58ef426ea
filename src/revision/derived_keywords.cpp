#include "revision/derived_keywords.h"

#include "platform/clock.h"
#include "text/format.h"

namespace quillet {

std::uint32_t currentSeconds(const platform::DateStamp& now) {
  return static_cast<std::uint32_t>(now.days) * 86400u + static_cast<std::uint32_t>(now.minute) * 60u +
         static_cast<std::uint32_t>(now.tick / platform::ticksPerSecond);
}

void addDerivedKeywords(KeywordList& list, RevisionInfo& info, const platform::DateStamp& now) {
  using text::formatText;
  const platform::ClockData clock = platform::Amiga2Date(currentSeconds(now));

  std::string date = formatText("%02.2ld.%02.2ld.%04.4ld", clock.mday, clock.month, clock.year);
  list.addKeyword("DATE", date, true);
  info.dateText = std::move(date);
  std::string time = formatText("%02.2ld:%02.2ld:%02.2ld", clock.hour, clock.min, clock.sec);
  list.addKeyword("TIME", time, true);
  info.timeText = std::move(time);

  list.addKeyword("DAY", formatText("%ld", clock.mday), true);
  list.addKeyword("MONTH", formatText("%ld", clock.month), true);
  list.addKeyword("YEAR", formatText("%ld", clock.year), true);
  list.addKeyword("VERREV", formatText("%ld.%ld", info.version, info.revision), true);
  const std::string fullVersion = formatText("%ld.%ld.%ld", info.version, info.revision, info.build);
  list.addKeyword("FULLVER", fullVersion, true);
  list.addKeyword("FULLVERREV", fullVersion, true);
  list.addKeyword("VERREVBUILD", fullVersion, true);
}

}  // namespace quillet
