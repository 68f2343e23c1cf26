// The link between one extraction and the solid cache: which cache, under
// which archive its entries are filed, and how many items the archive has
// (the progress denominator). Whoever runs the extraction owns it and keeps
// it alive until the engine has released every stream of that run.
#pragma once

#include <cstdint>
#include <string>

#include "solid_cache/cache_keys.h"

namespace solid_cache {

class SolidCache;

struct SolidContext {
  SolidCache* cache = nullptr;
  std::string path;  // the archive file name exactly as the host gave it
  // The archive as it was when it was opened for this extraction. Every
  // chunk is filed under this key, not under one made from the path later:
  // a file rewritten while it is decoded must not have the old bytes filed
  // under the new version.
  ArchiveKey key;
  std::uint32_t itemCount = 0;
};

}  // namespace solid_cache
