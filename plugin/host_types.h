// The records, callback types and result codes of the host contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/abi.h"

namespace plugin {

// The records are packed, and end on a boundary of the pointer size: an x64
// host's record has 4 bytes after `crc` (448 and 848 bytes), a 32-bit one
// none (428 and 828). Both forms come from this one definition.
#pragma pack(push, 1)
template <class Char>
struct alignas(sizeof(HostULong)) Record {
  unsigned char method[8];
  HostULong position;
  HostULong compsize;
  HostULong filesize;
  HostLong timestamp;  // seconds since 1970
  Char path[200];
  Char filename[200];
  std::uint32_t crc;
};
#pragma pack(pop)

// One archive item as the host sees it, narrow text in the ANSI code page.
using fileInfo = Record<char>;
// The same with UTF-16 text.
using fileInfoW = Record<char16_t>;

inline constexpr bool kWideRecordFields = sizeof(HostULong) == 8;
static_assert(sizeof(fileInfo) == (kWideRecordFields ? 448 : 428), "narrow record size");
static_assert(sizeof(fileInfoW) == (kWideRecordFields ? 848 : 828), "wide record size");
static_assert(offsetof(fileInfoW, path) == (kWideRecordFields ? 40 : 24), "record layout");
static_assert(offsetof(fileInfoW, crc) == (kWideRecordFields ? 840 : 824), "record layout");

// A size as a record field holds it: whole where the field is 64 bits wide;
// where it is 32 bits, a size past its room reads as its largest value, so
// that no host takes a big item for a small one.
inline HostULong RecordSize(std::uint64_t size) {
  constexpr std::uint64_t room = static_cast<HostULong>(~HostULong{0});
  return static_cast<HostULong>(size > room ? room : size);
}

// Seconds since 1970 as the record holds them: the low 32 bits on a 32-bit
// host (which wraps in 2038, as its hosts expect), all of them on x64.
inline HostLong RecordTime(std::int64_t seconds) {
  return static_cast<HostLong>(static_cast<HostULong>(static_cast<std::uint64_t>(seconds)));
}

inline constexpr std::size_t kNameField = 200;  // characters of `path` and `filename`

// The characters of a `path` or `filename` field up to its terminator; a
// field that fills all of its room (a host may hand one back) stops there.
template <class Char>
std::size_t FieldLength(const Char* field) {
  std::size_t n = 0;
  while (n < kNameField && field[n] != 0) ++n;
  return n;
}

// A record's method tag, 8 bytes: "7zip" for an item decoded on the
// request's thread, "7zip_s" for an item of a solid archive, whose byte 7
// then holds the solid marker: '7' for a 7z archive, 'R' for any other (RAR
// among them). Every other byte is zero. The marker is fixed when the
// listing is built; a request reads it back from the record the host holds.
inline constexpr std::size_t kMethodField = 8;
inline constexpr unsigned char kNoSolidMarker = 0;
inline constexpr unsigned char kSolid7zMarker = '7';
inline constexpr unsigned char kSolidOtherMarker = 'R';

inline void WriteMethodTag(unsigned char marker, unsigned char* method) {
  constexpr char kDirect[] = "7zip", kSolid[] = "7zip_s";
  for (std::size_t i = 0; i < kMethodField; ++i) method[i] = 0;
  const char* tag = marker == kNoSolidMarker ? kDirect : kSolid;
  for (std::size_t i = 0; tag[i] != 0; ++i) method[i] = static_cast<unsigned char>(tag[i]);
  method[kMethodField - 1] = marker;
}

// Whether the tag is "7zip_s" and its terminating zero (bytes 0 to 6),
// compared byte for byte, case counting. A null tag is none.
inline bool IsSolidMethodTag(const unsigned char* method) {
  constexpr char kSolid[] = "7zip_s";
  if (method == nullptr) return false;
  for (std::size_t i = 0; i < sizeof kSolid; ++i)
    if (method[i] != static_cast<unsigned char>(kSolid[i])) return false;
  return true;
}

// The marker of a solid tag, whatever byte it is; kNoSolidMarker for any
// other tag.
inline unsigned char SolidMarkerOf(const unsigned char* method) {
  return IsSolidMethodTag(method) ? method[kMethodField - 1] : kNoSolidMarker;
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

using ProgressCallback = int(TAVU_STDCALL*)(int numerator, int denominator, HostLong data);
using SolidDataCallback = void(TAVU_STDCALL*)(const void* data, HostULong size, HostULong offset,
                                              const fileInfoW* record, unsigned char* stop);

// Host memory handles: the address of the block (LMEM_FIXED).
using HLOCAL = void*;

}  // namespace plugin
