#pragma once

#include <cstddef>
#include <memory_resource>
#include <span>

namespace quillet::text {

// A block of bytes taken from a memory resource and given back when the block goes. Its bytes are
// not cleared: a buffer that is filled before it is read needs no zeros, which would cost as much
// as the filling.
class MemoryBlock {
 public:
  // Throws std::bad_alloc when the resource has no memory.
  MemoryBlock(std::pmr::memory_resource& memory, std::size_t size)
      : memory_(memory), data_(static_cast<char*>(memory.allocate(size))), size_(size) {}
  ~MemoryBlock() { memory_.deallocate(data_, size_); }
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<char> bytes() const { return {data_, size_}; }

 private:
  std::pmr::memory_resource& memory_;
  char* data_;
  std::size_t size_;
};

}  // namespace quillet::text
