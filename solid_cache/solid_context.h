// The link between one extraction and the solid cache: which cache, under
// which archive path its entries are filed, and how many items the archive
// has (the progress denominator). Whoever runs the extraction owns it and
// keeps it alive until the engine has released every stream of that run.
#pragma once

#include <cstdint>
#include <string>

namespace solid_cache {

class SolidCache;

struct SolidContext {
  SolidCache* cache = nullptr;
  std::string path;  // the archive file name exactly as the host gave it
  std::uint32_t itemCount = 0;
};

}  // namespace solid_cache
