// Handing an archive image to the listing exports as a host does (input kind
// 1: the image's address and length), and comparing what comes back with the
// listing of the same bytes by file name.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/memory.h"
#include "tests/support/plugin_under_test.h"
#include "tools/plugin_api.h"

namespace testing_support {

inline constexpr std::uint32_t kImageInput = 1;

// A listing block as raw bytes, the terminating record included; the block
// is freed. Empty when the export gave none.
template <class Record>
std::string TakeBlock(host::HLOCAL block) {
  if (block == nullptr) return {};
  const auto* r = static_cast<const Record*>(block);
  std::size_t n = 1;
  while (r[n - 1].method[0] != 0) ++n;
  std::string bytes(static_cast<const char*>(block), n * sizeof(Record));
  platform::LocalRelease(block);
  return bytes;
}

// The code of both listing exports (which must agree) and their blocks.
struct Listing {
  int code = -1;
  std::string narrow, wide;
};

inline Listing ListByName(host::Plugin& p, const std::string& archive) {
  Listing l;
  host::HLOCAL block = nullptr;
  l.code = p.getArchiveInfo(Narrow(archive).c_str(), 0, 0, &block);
  l.narrow = TakeBlock<host::fileInfo>(block);
  block = nullptr;
  EXPECT_EQ(p.getArchiveInfoW(Wide(archive).c_str(), 0, 0, &block), l.code);
  l.wide = TakeBlock<host::fileInfoW>(block);
  return l;
}

// A failure leaves the host's handle variable null.
inline Listing ListImage(host::Plugin& p, const void* image, std::int32_t length) {
  Listing l;
  host::HLOCAL block = reinterpret_cast<void*>(0x1);
  l.code = p.getArchiveInfo(static_cast<const char*>(image), length, kImageInput, &block);
  if (l.code != 0) {
    EXPECT_EQ(block, nullptr);
  }
  l.narrow = l.code == 0 ? TakeBlock<host::fileInfo>(block) : std::string();
  block = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(p.getArchiveInfoW(static_cast<const char16_t*>(image), length, kImageInput, &block), l.code);
  if (l.code != 0) {
    EXPECT_EQ(block, nullptr);
  }
  l.wide = l.code == 0 ? TakeBlock<host::fileInfoW>(block) : std::string();
  return l;
}

inline void ExpectSame(const Listing& got, const Listing& want) {
  EXPECT_EQ(got.code, want.code);
  EXPECT_TRUE(got.narrow == want.narrow) << "narrow records differ";
  EXPECT_TRUE(got.wide == want.wide) << "wide records differ";
}

// `bytes` at the very end of readable memory, right before a page that no
// one may read, so that a single byte read past the end faults. Released on
// destruction, or earlier by Release(), after which any touch faults too.
// Each target's memory listing test makes it its own way
// (memory_listing_posix_test.cpp, memory_listing_win32_test.cpp).
class GuardedImage {
 public:
  explicit GuardedImage(const std::string& bytes);
  ~GuardedImage() { Release(); }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  const char* data() const { return base_ + readable_ - length_; }
  std::int32_t length() const { return static_cast<std::int32_t>(length_); }
  void Release();

 private:
  std::size_t length_ = 0, readable_ = 0, size_ = 0;
  char* base_ = nullptr;
};

}  // namespace testing_support
