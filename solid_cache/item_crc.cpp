/*
 * Computes a CRC-32 that can be carried across calls: the result for one chunk, passed as crc with
 * the next, equals one call over both, starting from 0.
 */
#include "solid_cache/item_crc.h"

#include <array>
#include <cstring>

namespace solid_cache {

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
    // t[s][n] is what byte n contributes once s zero bytes have followed it.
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

}  // namespace

std::uint32_t UpdateCrc32(std::uint32_t crc, const void* data, std::size_t size) {
  const Tables& t = CrcTables();
  const auto* p = static_cast<const unsigned char*>(data);
  // Undoes the inversion of the previous call's result; 0 becomes all ones.
  crc = ~crc;
  while (size >= 8) {
    // The running CRC touches only the first four bytes. p[0] has seven bytes after it in the
    // step, hence t[7]; p[7] has none, hence t[0].
    const std::uint32_t a = LittleEndian32(p) ^ crc;
    const std::uint32_t b = LittleEndian32(p + 4);
    crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
          t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    size -= 8;
  }
  while (size-- != 0) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace solid_cache
