#include "platform/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVU_CRC_FOLDING 1
#endif

namespace platform {

namespace {

// Eight tables: eight bytes are folded in per step (slicing by 8), which
// runs at memory-copy speeds a few times over that of one table.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

Tables MakeTables() {
  Tables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = t[0][n];
    for (std::size_t s = 1; s < 8; ++s) {
      c = t[0][c & 0xFF] ^ (c >> 8);
      t[s][n] = c;
    }
  }
  return t;
}

const Tables& CrcTables() {
  static const Tables tables = MakeTables();
  return tables;
}

std::uint32_t LittleEndian32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The register form: no inversion before or after.
std::uint32_t TableCrc(std::uint32_t crc, const unsigned char* p, std::size_t size) {
  const Tables& t = CrcTables();
  while (size >= 8) {
    const std::uint32_t a = LittleEndian32(p) ^ crc;
    const std::uint32_t b = LittleEndian32(p + 4);
    crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
          t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    size -= 8;
  }
  while (size-- != 0) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef TAVU_CRC_FOLDING

// Carry-less multiplication folds the message 64 bytes at a time into four
// 128-bit lanes, then the lanes into one (the constants are x^k mod P for
// the fold distances, bit-reflected). What remains is a 16-byte message
// with the same register as the whole, finished by the tables: the fold
// keeps the register, which is linear in the message. About seven times
// the tables' speed, which is what the decoder's output thread pays for
// every byte it stores.
constexpr std::size_t kFoldMinimum = 64;

// Vectors go by reference: the 32-bit target does not assume SSE in its
// calling convention.
__attribute__((target("pclmul,sse2"), always_inline)) inline void Fold(__m128i& lane, const __m128i& constants,
                                                                      const unsigned char* next) {
  lane = _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(next)));
}

__attribute__((target("pclmul,sse2"))) std::uint32_t FoldedCrc(std::uint32_t crc, const unsigned char* p,
                                                             std::size_t size) {
  const __m128i by4 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i by1 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  unsigned char lanes[4][16];
  std::memcpy(lanes, p, sizeof lanes);
  for (int i = 0; i < 4; ++i) lanes[0][i] ^= static_cast<unsigned char>(crc >> (8 * i));
  __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[0]));
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[1]));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[2]));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[3]));
  p += kFoldMinimum;
  size -= kFoldMinimum;
  for (; size >= 64; p += 64, size -= 64) {
    Fold(x0, by4, p);
    Fold(x1, by4, p + 16);
    Fold(x2, by4, p + 32);
    Fold(x3, by4, p + 48);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[1]), x1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[2]), x2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[3]), x3);
  Fold(x0, by1, lanes[1]);
  Fold(x0, by1, lanes[2]);
  Fold(x0, by1, lanes[3]);
  for (; size >= 16; p += 16, size -= 16) Fold(x0, by1, p);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[0]), x0);
  return TableCrc(TableCrc(0, lanes[0], 16), p, size);
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return can;
}

#endif

}  // namespace

std::uint32_t UpdateCrc32(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
#ifdef TAVU_CRC_FOLDING
  if (size >= kFoldMinimum && CanFold()) return ~FoldedCrc(~crc, p, size);
#endif
  return ~TableCrc(~crc, p, size);
}

}  // namespace platform
