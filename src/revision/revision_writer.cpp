#include "revision/revision_writer.h"

#include "platform/replace_file.h"

namespace quillet {

std::pmr::string formatRevisionFile(const KeywordList& list, std::pmr::memory_resource& memory) {
  std::pmr::string file(&memory);
  for (const KeywordEntry& entry : list) {
    if (entry.derived) continue;
    file.append(entry.name).append(1, '=').append(entry.value).append(1, '\n');
  }
  return file;
}

std::optional<std::size_t> writeRevisionFile(platform::System& system, const std::string& path,
                                             const KeywordList& list) {
  const std::pmr::string file = formatRevisionFile(list, system.Memory());
  if (platform::replaceFile(system, path, file) != platform::ReplaceOutcome::replaced) return std::nullopt;
  return file.size();
}

}  // namespace quillet
