// Memory blocks that leave the module for the host. The host owns a block
// from the moment an export returns it and frees it with its platform's
// release: LocalFree on Windows, free() on Linux.
#pragma once

#include <cstddef>

namespace platform {

// A fixed block (LocalAlloc with LMEM_FIXED, and LMEM_ZEROINIT when `zeroed`);
// null when the memory cannot be had. A request for 0 bytes gives a valid block.
void* LocalAllocate(std::size_t bytes, bool zeroed);

// Gives a block from LocalAllocate the size `bytes` (LocalReAlloc with
// LMEM_MOVEABLE), keeping its contents up to the smaller size; the block may
// move. Null when the memory cannot be had, and then `block` is as it was.
void* LocalResize(void* block, std::size_t bytes);

// Frees a block from LocalAllocate; null is ignored.
void LocalRelease(void* block);

}  // namespace platform
