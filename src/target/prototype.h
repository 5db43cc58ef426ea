#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace quillet {

// The prototype file, open, read a piece at a time so that a prototype of any size costs only a
// piece of memory.
class Prototype {
 public:
  // Opens the prototype at `path`. Throws Failure OPRO when it does not open, and SPRO when its
  // size is 0 or cannot be learnt.
  Prototype(platform::System& system, std::string path);

  // The size the file had when it was opened.
  std::int64_t size() const { return size_; }

  // Reads the next piece into `buffer` and returns it; an empty piece at the end of the file.
  // Throws Failure RPRO when a read fails or the file ends before size() bytes arrived: a
  // prototype read in part must not pass for the whole.
  std::string_view readPiece(std::span<char> buffer);

 private:
  std::string path_;
  std::unique_ptr<platform::ReadableFile> file_;
  std::int64_t size_ = 0;
  std::int64_t read_ = 0;
};

}  // namespace quillet
