/*
 * Reads the prototype in pieces into the caller's buffer until a read gives nothing, and can start
 * over.
 */
#include "target/prototype.h"

#include <algorithm>

#include "failure.h"

namespace quillet {

Prototype::Prototype(platform::System& system, std::string path) : path_(std::move(path)), file_(system.Open(path_)) {
  if (!file_) throw Failure(failure::OPRO, path_, {}, system.WhyNotOpened());
  // An unknown size becomes 0; readPiece finds the end without it.
  sizeHint_ = std::max<std::int64_t>(file_->ExamineFH().value_or(0), 0);
}

std::string_view Prototype::readPiece(std::span<char> buffer) {
  if (atEnd_) return {};
  const auto got = file_->Read(buffer.data(), buffer.size());
  if (!got) throw Failure(failure::RPRO, path_);
  if (*got == 0 && read_ == 0) throw Failure(failure::SPRO);
  read_ += static_cast<std::int64_t>(*got);
  // A short read does not end the file; only one of 0 bytes does.
  atEnd_ = *got == 0;
  return {buffer.data(), *got};
}

void Prototype::rewind() {
  if (!file_->Seek(0)) throw Failure(failure::RPRO, path_);
  // With read_ at 0, an empty first read throws SPRO again.
  read_ = 0;
  atEnd_ = false;
}

}  // namespace quillet
