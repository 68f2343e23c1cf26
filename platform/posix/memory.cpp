#include "platform/memory.h"

#include <cstdlib>

namespace platform {

// The host frees these blocks with free(), so they come from malloc.
void* LocalAllocate(std::size_t bytes, bool zeroed) {
  if (bytes == 0) bytes = 1;
  return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
}

void* LocalResize(void* block, std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  return std::realloc(block, bytes);
}

void LocalRelease(void* block) { std::free(block); }

}  // namespace platform
