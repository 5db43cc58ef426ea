#include "stamp/target_guard.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "failure.h"
#include "revision/late_keywords.h"
#include "stamp/placeholder_expansion.h"

namespace quillet {
namespace {

// Stops the scan at the first placeholder whose name the run knows.
class KnownNameWatch final : public KeywordResolver {
 public:
  explicit KnownNameWatch(const std::string& target) : target_(target) {}

  const KeywordEntry* resolve(std::string_view name, const KeywordEntry* listed) override {
    if (listed != nullptr || isLateKeyword(name)) throw Failure(failure::SWAP, target_, std::string(name));
    return nullptr;
  }

 private:
  const std::string& target_;
};

class DiscardingSink final : public ExpansionSink {
 public:
  void write(std::string_view) override {}
};

// Reads into `buffer` until it is full or the file ends; what was read before a failed read.
std::string_view readStart(platform::ReadableFile& file, std::span<char> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const std::optional<std::size_t> read = file.Read(buffer.data() + got, buffer.size() - got);
    if (!read || *read == 0) break;
    got += *read;
  }
  return {buffer.data(), got};
}

}  // namespace

void guardPrototype(const platform::ReadableFile* prototype, const std::string& prototypePath,
                    const platform::ReadableFile& revisionFile, const std::string& revisionPath) {
  if (prototype != nullptr && prototype->IsSameFile(revisionFile)) {
    throw Failure(failure::PREV, prototypePath, revisionPath);
  }
}

GuardedTarget guardTarget(platform::System& system, const KeywordList& list, const std::string& target,
                          const std::string& proto, const platform::ReadableFile& revisionFile,
                          const std::string& revisionPath) {
  auto file = system.Open(target);
  if (!file) return {};
  if (file->IsSameFile(revisionFile)) throw Failure(failure::TREV, target, revisionPath);
  // A device or a terminal tells no size; it holds no prototype that anyone would lose.
  const std::optional<std::int64_t> size = file->ExamineFH();
  if (!size || *size <= 0) return {};
  GuardedTarget guarded{.file = nullptr, .start = std::pmr::string(&system.Memory())};
  guarded.start.resize(static_cast<std::size_t>(std::min<std::int64_t>(*size, guardedStart)));
  guarded.start.resize(readStart(*file, guarded.start).size());
  guarded.file = std::move(file);
  const std::string_view start = guarded.start;
  // Most targets hold no "$" at all: they are spared the scan.
  if (start.find('$') == std::string_view::npos || system.SameFile(target, proto)) return guarded;
  DiscardingSink sink;
  KnownNameWatch watch(target);
  PlaceholderExpander scan(list, sink, system.Memory(), &watch);
  try {
    // Only placeholders that lie whole in the start are expanded: one cut off there is not counted.
    scan.feed(start);
  } catch (const Failure& failure) {
    // An overlong name is no placeholder of a known keyword; the scan ends there.
    if (failure.code() != failure::KEYL) throw;
  }
  return guarded;
}

}  // namespace quillet
