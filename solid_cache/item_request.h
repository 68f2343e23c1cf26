// One request for one item, as the host's door builds it once: the archive's
// path as the host wrote it and in UTF-16, the item's index, and what the
// archive says of the item now. Every room below takes it as given: nothing
// converts the path again or reads the item's properties a second time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace solid_cache {

struct ItemRequest {
  // The text the cache files the archive's items under: the path exactly
  // as a narrow export's host gave it (ANSI text), or for a wide request
  // the path's CacheNameOf.
  std::string hostPath;
  std::u16string path;  // the same path in UTF-16, as the engine opens it
  std::uint32_t index = 0;  // the engine's item index, the record's position
  // The item's size and CRC as the archive, opened for this request, states
  // them: 0 when it states no size, none when it gives no CRC.
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  // The archive is a solid archive other than 7z ("7zip_s" with the marker
  // 'R'): its items ask for their own password, not one remembered.
  bool solidOther = false;
};

}  // namespace solid_cache
