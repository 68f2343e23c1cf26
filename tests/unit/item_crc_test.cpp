// The item CRC against a bit-at-a-time reference: the carry-less fold takes
// buffers of 64 bytes and more, the tables the rest and the tail, and a CRC
// continued over chunks must equal the CRC of the whole.
#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Works on the reflected form, lowest bit first. The register starts as all ones and is inverted
// on return, so size 0 gives ~0xFFFFFFFF = 0, the value KnownValues expects for empty input.
std::uint32_t BitwiseCrc(const unsigned char* p, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

TEST(ItemCrc, KnownValues) {
  EXPECT_EQ(platform::Crc32("", 0), 0u);
  // The well-known check value of CRC-32, which does not depend on BitwiseCrc.
  EXPECT_EQ(platform::Crc32("123456789", 9), 0xCBF43926u);
  const std::vector<unsigned char> zeros(4096, 0);
  EXPECT_EQ(platform::Crc32(zeros.data(), zeros.size()), BitwiseCrc(zeros.data(), zeros.size()));
}

TEST(ItemCrc, EveryLengthAndAlignmentAgreesWithTheReference) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<unsigned char> bytes(70000);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // The longest read ends at 69983 + 15 = 69998, inside the 70000 bytes; a larger length or offset
  // needs a larger buffer.
  for (std::size_t n : {1023u, 4096u, 65535u, 65536u, 69983u}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    for (std::size_t offset : {0u, 1u, 7u, 15u}) {
      const unsigned char* p = bytes.data() + offset;
      ASSERT_EQ(platform::Crc32(p, length), BitwiseCrc(p, length)) << length << " at +" << offset;
    }
  }
}

TEST(ItemCrc, ContinuedOverChunksEqualsTheWhole) {
  std::mt19937 random(11);
  std::vector<unsigned char> bytes(200000);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  const std::uint32_t whole = BitwiseCrc(bytes.data(), bytes.size());
  for (int attempt = 0; attempt < 50; ++attempt) {
    // The CRC of no bytes is 0, so 0 starts the chain.
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < bytes.size();) {
      // A chunk is 0 to 8999 bytes, cut at the end; an empty one must leave the CRC unchanged.
      const std::size_t chunk = std::min<std::size_t>(bytes.size() - at, random() % 9000);
      crc = platform::UpdateCrc32(crc, bytes.data() + at, chunk);
      at += chunk;
    }
    ASSERT_EQ(crc, whole);
  }
}

}  // namespace
