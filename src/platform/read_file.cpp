#include "platform/read_file.h"

#include <algorithm>

namespace quillet::platform {

std::optional<std::pmr::string> readToEnd(ReadableFile& file, std::pmr::memory_resource& memory) {
  // Room for a file whose size is not known (a pipe), or that has grown since it was examined.
  constexpr std::size_t unknownSizeRoom = 4096;
  // One byte beyond the size lets the read that finds the end need no more room, so a file
  // whose size is known is read into a single allocation, and no more of it is cleared first.
  const std::size_t expected = static_cast<std::size_t>(std::max<std::int64_t>(file.ExamineFH().value_or(0), 0));
  std::pmr::string content(&memory);
  content.resize(expected > 0 ? expected + 1 : unknownSizeRoom);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(std::max(content.size() * 2, unknownSizeRoom));
    const auto got = file.Read(content.data() + filled, content.size() - filled);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    filled += *got;
  }
  content.resize(filled);
  return content;
}

}  // namespace quillet::platform
