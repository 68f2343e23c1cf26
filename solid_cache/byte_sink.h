// Where the bytes of an entry read out of a tier of the solid cache go: the
// memory tier's copy and the disk tier's mapped read hand an entry to a sink
// as one block, and the sink says whether it took it.
#pragma once

#include <cstdint>

namespace solid_cache {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be taken (the read then fails).
  virtual bool Write(const void* data, std::uint32_t size) = 0;
};

}  // namespace solid_cache
