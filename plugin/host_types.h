// The records, callback types and result codes of the host contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/abi.h"

namespace plugin {

#pragma pack(push, 1)
// One archive item as the host sees it, narrow text in the ANSI code page.
struct fileInfo {
  unsigned char method[8];
  std::uint32_t position;
  std::uint32_t compsize;
  std::uint32_t filesize;
  std::int32_t timestamp;
  char path[200];
  char filename[200];
  std::uint32_t crc;
};

// The same with UTF-16 text.
struct fileInfoW {
  unsigned char method[8];
  std::uint32_t position;
  std::uint32_t compsize;
  std::uint32_t filesize;
  std::int32_t timestamp;
  char16_t path[200];
  char16_t filename[200];
  std::uint32_t crc;
};
#pragma pack(pop)

static_assert(sizeof(fileInfo) == 428, "narrow record size");
static_assert(offsetof(fileInfo, position) == 8 && offsetof(fileInfo, timestamp) == 20, "narrow record layout");
static_assert(offsetof(fileInfo, path) == 24 && offsetof(fileInfo, filename) == 224, "narrow record layout");
static_assert(offsetof(fileInfo, crc) == 424, "narrow record layout");
static_assert(sizeof(fileInfoW) == 828, "wide record size");
static_assert(offsetof(fileInfoW, path) == 24 && offsetof(fileInfoW, filename) == 424, "wide record layout");
static_assert(offsetof(fileInfoW, crc) == 824, "wide record layout");

inline constexpr std::size_t kNameField = 200;  // characters of `path` and `filename`

// The characters of a `path` or `filename` field up to its terminator; a
// field that fills all of its room (a host may hand one back) stops there.
template <class Char>
std::size_t FieldLength(const Char* field) {
  std::size_t n = 0;
  while (n < kNameField && field[n] != 0) ++n;
  return n;
}

// Result codes of the exports.
enum HostCode : int {
  kSuccess = 0,
  kNotImplemented = -1,
  kUnknownFormat = 2,  // an item missing from a listing the cache answered
  kNoMemory = 4,
  kFileReadError = 6,
  kInternalError = 8,
  kCannotCreateFile = 9,
};

// Flag word: input kind in bits 0-2 (0 = file name, 1 = image in memory),
// output kind in bits 8-10.
inline constexpr std::uint32_t kInputKindMask = 0x7;
inline constexpr std::uint32_t kInputFileName = 0;
inline constexpr std::uint32_t kInputImage = 1;
inline constexpr std::uint32_t kOutputKindMask = 0x700;

using ProgressCallback = int(TAVU_STDCALL*)(int numerator, int denominator, std::intptr_t data);
using SolidDataCallback = void(TAVU_STDCALL*)(const void* data, std::uint32_t size, std::uint32_t offset,
                                              const fileInfoW* record, unsigned char* stop);

// Host memory handles: the address of the block (LMEM_FIXED).
using HLOCAL = void*;

}  // namespace plugin
