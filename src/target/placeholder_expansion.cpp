#include "target/placeholder_expansion.h"

#include <algorithm>

#include "text/failure.h"
#include "text/text_ops.h"

namespace quillet {
namespace {

constexpr auto npos = std::string_view::npos;

// Where the first character at or after `from` that is not a blank stands, or npos.
std::size_t firstNonBlank(std::string_view text, std::size_t from) {
  const std::string_view rest = text::skipBlanks(text.substr(from));
  return rest.empty() ? npos : text.size() - rest.size();
}

void appendValue(const KeywordList& list, std::string_view name, std::int32_t width,
                 std::pmr::string& out) {
  const KeywordEntry* entry = list.findKeyword(name);
  if (entry == nullptr) return;
  if (width == 0) {
    out.append(entry->value);
  } else {
    padField(entry->value, std::clamp(width, -maxFieldWidth, maxFieldWidth), out);
  }
}

}  // namespace

void padField(std::string_view value, std::int32_t width, std::pmr::string& out) {
  const std::size_t field = static_cast<std::size_t>(width < 0 ? -static_cast<std::int64_t>(width) : width);
  const std::string_view shown = value.substr(0, field);
  const std::size_t fill = field - shown.size();
  if (width > 0) {
    out.append(shown).append(fill, ' ');
  } else {
    out.append(fill, ' ').append(shown);
  }
}

std::pmr::string expandPrototype(std::string_view prototype, const KeywordList& list,
                                 std::pmr::memory_resource& memory) {
  std::pmr::string out(&memory);
  // Room for values somewhat longer than their placeholders, so that a typical expansion never
  // has to move.
  out.reserve(prototype.size() + prototype.size() / 8 + 64);
  std::size_t at = 0;
  while (at < prototype.size()) {
    const std::size_t dollar = prototype.find('$', at);
    out.append(prototype.substr(at, dollar - at));
    if (dollar == npos) break;

    const std::size_t brace = firstNonBlank(prototype, dollar + 1);
    if (brace == npos) {
      out.append(prototype.substr(dollar));
      break;
    }
    if (prototype[brace] != '{') {
      // The character after the blanks is taken with the "$", so "$${" opens nothing.
      out.append(prototype.substr(dollar, brace + 1 - dollar));
      at = brace + 1;
      continue;
    }

    const auto width = text::parseNumber(prototype.substr(brace + 1));
    const std::size_t nameStart = brace + 1 + width.count;
    const std::size_t close = prototype.substr(nameStart, maxNameLength + 1).find('}');
    if (close == npos) {
      if (prototype.size() - nameStart > maxNameLength) throw Failure(failure::KEYL);
      out.append(prototype.substr(dollar));
      break;
    }
    appendValue(list, prototype.substr(nameStart, close), width.value, out);
    at = nameStart + close + 1;
  }
  return out;
}

}  // namespace quillet
