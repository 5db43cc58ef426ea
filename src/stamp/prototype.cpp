/*
 * Reads a prototype forward through the caller's buffer, steered by a running byte count: while it
 * is 0, the next piece counts as the first and gets the checks for an empty file and a wide
 * encoding.
 */
#include "stamp/prototype.h"

#include <algorithm>

#include "failure.h"
#include "text/text_encoding.h"

namespace quillet {

PrototypeFile openPrototypeFile(platform::System& system, const std::string& path) {
  PrototypeFile opened{.file = system.Open(path), .whyNotOpened = {}};
  if (!opened.file) opened.whyNotOpened = system.WhyNotOpened();
  return opened;
}

// `path` is copied, not moved: argument order is unspecified, so a move could empty it before the
// open.
Prototype::Prototype(platform::System& system, std::string path) : Prototype(path, openPrototypeFile(system, path)) {}

Prototype::Prototype(std::string path, PrototypeFile opened) : path_(std::move(path)), file_(std::move(opened.file)) {
  if (!file_) throw Failure(failure::OPRO, path_, {}, std::move(opened.whyNotOpened));
  sizeHint_ = std::max<std::int64_t>(file_->ExamineFH().value_or(0), 0);
}

// `buffer` must not be empty, since a read of 0 bytes counts as the end.
std::string_view Prototype::readPiece(std::span<char> buffer) {
  if (atEnd_) return {};
  const auto got = file_->Read(buffer.data(), buffer.size());
  if (!got) throw Failure(failure::RPRO, path_);
  if (*got == 0 && read_ == 0) throw Failure(failure::SPRO);
  const std::string_view piece(buffer.data(), *got);
  if (read_ == 0) {
    const text::Encoding encoding = text::encodingOf(piece);
    if (text::isWide(encoding)) throw Failure(failure::UPRO, path_, std::string(text::wideEncodingName(encoding)));
  }
  read_ += static_cast<std::int64_t>(*got);
  // A short read does not end the file: 10 bytes into a buffer of 11 need a second read, giving 0.
  atEnd_ = *got == 0;
  return piece;
}

void Prototype::rewind() {
  // Seeks first, so that a failure leaves count and end mark as they were.
  if (!file_->Seek(0)) throw Failure(failure::RPRO, path_);
  read_ = 0;
  atEnd_ = false;
}

}  // namespace quillet
