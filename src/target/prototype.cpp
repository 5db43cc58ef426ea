#include "target/prototype.h"

#include "text/failure.h"

namespace quillet {

Prototype::Prototype(platform::System& system, std::string path)
    : path_(std::move(path)), file_(system.Open(path_)) {
  if (!file_) throw Failure(failure::OPRO, path_);
  size_ = file_->ExamineFH().value_or(0);
  if (size_ <= 0) throw Failure(failure::SPRO);
}

std::string_view Prototype::readPiece(std::span<char> buffer) {
  const auto got = file_->Read(buffer.data(), buffer.size());
  if (!got || (*got == 0 && read_ < size_)) throw Failure(failure::RPRO, path_);
  read_ += static_cast<std::int64_t>(*got);
  return {buffer.data(), *got};
}

}  // namespace quillet
