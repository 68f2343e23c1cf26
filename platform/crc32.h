// The CRC-32 of the zip and 7z formats (reflected, polynomial 0xEDB88320),
// the check an archive's listing gives for each item: the cache compares
// what it holds with it before it serves an entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Continues `crc` (0 for the first bytes) over the bytes.
std::uint32_t UpdateCrc32(std::uint32_t crc, const void* data, std::size_t size);

inline std::uint32_t Crc32(const void* data, std::size_t size) { return UpdateCrc32(0, data, size); }

}  // namespace platform
