#include "platform/memory.h"

#include <windows.h>

namespace platform {

// The host frees these blocks with LocalFree. LMEM_FIXED makes the handle
// the block's address, which is what the host contract hands over.
void* LocalAllocate(std::size_t bytes, bool zeroed) {
  if (bytes == 0) bytes = 1;
  return ::LocalAlloc(LMEM_FIXED | (zeroed ? LMEM_ZEROINIT : 0), bytes);
}

// A fixed block stays fixed when it moves: the handle returned is still its
// address.
void* LocalResize(void* block, std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  return ::LocalReAlloc(block, bytes, LMEM_MOVEABLE);
}

void LocalRelease(void* block) {
  if (block != nullptr) ::LocalFree(block);
}

}  // namespace platform
