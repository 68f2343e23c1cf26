// The CRC-32 of the zip and 7z formats, with which the host checks every
// item it gets against its record: the module's own implementation, so
// that the host's check costs a walk no more than the module's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crc32.h"

namespace host {

inline std::uint32_t Crc32(const void* data, std::size_t size) { return platform::Crc32(data, size); }

}  // namespace host
