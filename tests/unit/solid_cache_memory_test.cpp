// The memory tier on its own: what a purge takes out of it (Evict) is handed
// to the caller whole, in the order the spill keeps (least recently read
// archive first, the current one last, each from the lowest index up), with
// each entry's state, and is no longer the tier's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solid_cache/solid_cache_memory.h"

namespace {

using solid_cache::ArchiveKey;
using solid_cache::RunId;
using solid_cache::SolidCacheMemory;

ArchiveKey Key(const std::string& path) {
  ArchiveKey key;
  key.path = path;
  key.mtime = 1000;
  key.size = 5000;
  key.valid = true;
  return key;
}

class SinkOfNothing final : public solid_cache::ByteSink {
 public:
  bool Write(const void*, std::uint32_t) override { return true; }
};

class SolidCacheMemoryTest : public testing::Test {
 protected:
  // An entry of `size` bytes written by `run_`, completed unless asked not to.
  void Put(const ArchiveKey& key, std::uint32_t index, std::size_t size, bool complete = true) {
    const std::string bytes(size, static_cast<char>('a' + index));
    ASSERT_TRUE(memory_.Append(memory_.PrepareFileCache(key), index, 0, bytes.data(),
                               static_cast<std::uint32_t>(size), run_));
    if (complete) {
      ASSERT_TRUE(memory_.SetComplete(memory_.GetFileCache(key), index, run_, size));
    }
  }

  // The archives of the batches and the indices of each, in order.
  using Shape = std::vector<std::pair<std::string, std::vector<std::uint32_t>>>;
  static Shape Batches(const std::vector<SolidCacheMemory::Evicted>& evicted) {
    Shape shape;
    for (const auto& batch : evicted) {
      shape.emplace_back(batch.key.path, std::vector<std::uint32_t>{});
      for (const auto& entry : batch.entries) shape.back().second.push_back(entry.first);
    }
    return shape;
  }

  SolidCacheMemory memory_;
  const RunId run_ = solid_cache::NewRunId();
};

TEST_F(SolidCacheMemoryTest, EvictHandsOutAtLeastTheAmountFromTheLeastRecentlyReadArchiveLowestIndexUp) {
  const ArchiveKey read = Key("a-read.7z"), never = Key("b-never.7z"), current = Key("c-current.7z");
  Put(read, 0, 100);
  Put(never, 2, 100);
  Put(never, 0, 100);
  Put(never, 1, 100, false);  // still being decoded
  Put(current, 0, 100);
  SinkOfNothing sink;
  ASSERT_TRUE(memory_.CopyOut(memory_.GetFileCache(read), 0, 100, sink));
  ASSERT_EQ(memory_.TotalSize(), 500u);

  const std::vector<SolidCacheMemory::Evicted> evicted = memory_.Evict(150, current);
  EXPECT_EQ(Batches(evicted), (Shape{{"b-never.7z", {0, 1}}}));
  ASSERT_EQ(evicted.size(), 1u);
  const auto& taken = evicted[0].entries;
  EXPECT_TRUE(taken.at(0).complete);
  EXPECT_EQ(taken.at(0).bytes, std::vector<unsigned char>(100, 'a'));
  EXPECT_FALSE(taken.at(1).complete);
  EXPECT_EQ(taken.at(1).run, run_);
  EXPECT_EQ(taken.at(1).bytes.size(), 100u);

  // No longer the tier's: not counted, not found, and the entry in progress
  // is not grown again from a later chunk.
  EXPECT_EQ(memory_.TotalSize(), 300u);
  EXPECT_FALSE(memory_.IsPresent(never, 0));
  EXPECT_FALSE(memory_.IsPresent(never, 1));
  EXPECT_FALSE(memory_.Append(memory_.PrepareFileCache(never), 1, 100, "more", 4, run_));
  EXPECT_TRUE(memory_.IsComplete(never, 2));
  EXPECT_TRUE(memory_.IsComplete(read, 0));
  EXPECT_TRUE(memory_.IsComplete(current, 0));
}

TEST_F(SolidCacheMemoryTest, EvictOfEverythingTakesTheCurrentArchiveLast) {
  const ArchiveKey read = Key("a-read.7z"), never = Key("b-never.7z"), current = Key("0-current.7z");
  Put(current, 0, 10);
  Put(read, 1, 10);
  Put(read, 0, 10);
  Put(never, 0, 10);
  SinkOfNothing sink;
  ASSERT_TRUE(memory_.CopyOut(memory_.GetFileCache(read), 0, 10, sink));

  EXPECT_EQ(Batches(memory_.Evict(~std::uint64_t{0}, current)),
            (Shape{{"b-never.7z", {0}}, {"a-read.7z", {0, 1}}, {"0-current.7z", {0}}}));
  EXPECT_EQ(memory_.TotalSize(), 0u);
  EXPECT_FALSE(memory_.IsPresent(current, 0));
  EXPECT_TRUE(memory_.Evict(1, current).empty());
}

TEST_F(SolidCacheMemoryTest, EvictOfNothingTakesNothing) {
  Put(Key("a.7z"), 0, 10);
  EXPECT_TRUE(memory_.Evict(0, Key("b.7z")).empty());
  EXPECT_EQ(memory_.TotalSize(), 10u);
  EXPECT_TRUE(memory_.IsComplete(Key("a.7z"), 0));
}

}  // namespace
