#pragma once

#include <cstddef>
#include <string_view>

namespace quillet::text {

// How text that goes on from a block with `room` bytes left (of `blockSize`) is written in whole
// blocks: what fills the block, the whole blocks that follow (to hand on as they stand, without a
// copy), and the rest, which begins the next block. Written so, a file gets writes of whole blocks
// at offsets of whole blocks, which a file system writes faster than pieces a little short of a
// block. `text` is longer than `room`.
struct BlockSplit {
  std::string_view fill;
  std::string_view whole;
  std::string_view rest;
};

inline BlockSplit splitAtBlocks(std::string_view text, std::size_t room, std::size_t blockSize) {
  const std::string_view after = text.substr(room);
  const std::size_t whole = after.size() - after.size() % blockSize;
  return {.fill = text.substr(0, room), .whole = after.substr(0, whole), .rest = after.substr(whole)};
}

}  // namespace quillet::text
