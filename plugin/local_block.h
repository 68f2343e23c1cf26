// Ownership of one local-memory block until it is handed to the host.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/memory.h"

namespace plugin {

class LocalBlock {
 public:
  LocalBlock() = default;
  explicit LocalBlock(void* block, std::size_t size) : block_(block), size_(size) {}
  ~LocalBlock() { platform::LocalRelease(block_); }
  LocalBlock(LocalBlock&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  LocalBlock& operator=(LocalBlock&& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(size_, other.size_);
    return *this;
  }

  // Null when the memory cannot be had.
  static LocalBlock Allocate(std::size_t size, bool zeroed) {
    void* p = platform::LocalAllocate(size, zeroed);
    return p == nullptr ? LocalBlock() : LocalBlock(p, size);
  }
  // A copy of `size` bytes at `data`; null when the memory cannot be had.
  static LocalBlock CopyOf(const void* data, std::size_t size);

  void* get() const { return block_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return block_ != nullptr; }
  void* Release() {
    size_ = 0;
    return std::exchange(block_, nullptr);
  }

 private:
  void* block_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace plugin
