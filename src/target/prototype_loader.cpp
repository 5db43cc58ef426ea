/*
 * Reads a whole file into one string, checked against its reported size before and after the read.
 */
#include "target/prototype_loader.h"

#include "platform/read_file.h"
#include "text/failure.h"

namespace quillet {

std::pmr::string loadPrototype(platform::System& system, const std::string& path) {
  const auto file = system.Open(path);
  if (!file) throw Failure(failure::OPRO, path);
  const std::int64_t size = file->ExamineFH().value_or(0);
  if (size <= 0) throw Failure(failure::SPRO);
  auto text = platform::readToEnd(*file, system.Memory());
  // A file that grew after its size was taken passes; 10 bytes of a reported 12 fail.
  if (!text || static_cast<std::int64_t>(text->size()) < size) throw Failure(failure::RPRO, path);
  return std::move(*text);
}

}  // namespace quillet
