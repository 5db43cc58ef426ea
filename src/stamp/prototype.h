#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace quillet {

// The prototype's file, opened before the run writes anything and read after it: null, with what
// the system told of it, when it did not open.
struct PrototypeFile {
  std::unique_ptr<platform::ReadableFile> file;
  platform::OpenFailure whyNotOpened;
};

PrototypeFile openPrototypeFile(platform::System& system, const std::string& path);

// The prototype file, open, read a piece at a time so that a prototype of any size costs only a
// piece of memory. It is read to its end, whatever size the system gives for it: a file of /proc
// or /sys may report a size of 0 or 4096 and hold another number of bytes.
class Prototype {
 public:
  // Opens the prototype at `path`. Throws Failure OPRO when it does not open.
  Prototype(platform::System& system, std::string path);

  // The prototype at `path`, as openPrototypeFile opened it before: one that did not open throws
  // Failure OPRO here, with why.
  Prototype(std::string path, PrototypeFile opened);

  // The size that the system gives for the file, 0 when it gives none: a hint for the size of
  // the pieces, never a promise of what a read gives.
  std::int64_t sizeHint() const { return sizeHint_; }

  // Reads the next piece into `buffer` and returns it; an empty piece at the end of the file, and
  // from then on without asking the system again. Throws Failure RPRO when a read fails, since a
  // prototype read in part must not pass for the whole, SPRO when the file ends before its first
  // byte, and UPRO (naming the encoding) when the first piece shows UTF-16 or UTF-32, whose
  // placeholders would be copied unexpanded.
  std::string_view readPiece(std::span<char> buffer);

  // The bytes read so far.
  std::int64_t bytesRead() const { return read_; }

  // Whether rewind can go back to the start: a file on a disk can, a terminal cannot. Only a
  // file on a disk tells a size, so one read to its size needs no asking.
  bool canReadAgain() { return (sizeHint_ > 0 && read_ >= sizeHint_) || file_->Seek(read_); }

  // Goes back to the start: the next piece is the first again, and the bytes read count from 0.
  // Throws Failure RPRO when the file cannot go back.
  void rewind();

 private:
  std::string path_;
  std::unique_ptr<platform::ReadableFile> file_;
  std::int64_t sizeHint_ = 0;
  std::int64_t read_ = 0;
  bool atEnd_ = false;
};

}  // namespace quillet
