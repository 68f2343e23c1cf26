// What a run keeps: the items not cached when it began, each once, also
// over a second attempt of the extraction (the password asked again), and
// an item again once its entry went after the run began.
#include "solid_cache/run_sink.h"
#include "tests/unit/engine_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "solid_cache/solid_cache.h"

namespace {

using solid_cache::ArchiveKey;

ArchiveKey Key() {
  ArchiveKey key;
  key.path = "/pictures/a.7z";
  key.mtime = 1000;
  key.size = 5000;
  key.valid = true;
  return key;
}

// What a run's sinks are made with: a cache with a memory tier of 100 MB,
// the archive's key, the run's status, stop flag and share.
struct RunParts {
  RunParts() {
    config::CacheLimits limits;
    limits.memory = 100;
    cache.SetLimits(limits);
  }
  solid_cache::SolidCache cache{engine_tests::TestArchives(), engine_tests::TestPrompt()};
  const ArchiveKey key = Key();
  solid_cache::RunStatus status;
  const std::atomic<bool> stop{false};
  solid_cache::RunShare share;
};

TEST(RunSink, KeepsEachItemNotCachedAtItsStartOnce) {
  RunParts r;
  solid_cache::SolidCache& cache = r.cache;
  const ArchiveKey& key = r.key;
  const solid_cache::RunId earlier = solid_cache::NewRunId();
  ASSERT_TRUE(cache.StoreChunk(key, 1, 0, "one", 3, earlier));
  ASSERT_TRUE(cache.EntryCompleted(key, 1, earlier, 3));

  solid_cache::RunSink sink(cache, key, 3, r.status, r.stop, -1, r.share);
  EXPECT_TRUE(sink.Wants(0));
  EXPECT_FALSE(sink.Wants(1));
  EXPECT_TRUE(sink.Wants(2));

  ASSERT_TRUE(sink.Starting(0));
  sink.Write(0, 0, "ze", 2);
  sink.Write(0, 2, "ro", 2);
  sink.Ended(0, true);
  EXPECT_TRUE(cache.IsCached(key, 0));

  sink.NewAttempt();
  EXPECT_FALSE(sink.Wants(0));
  EXPECT_FALSE(r.status.WasNotKept(0));

  cache.Forget(key);
  EXPECT_TRUE(sink.Wants(0));
  EXPECT_TRUE(sink.Wants(1));
}

// The sinks of one run's workers, each decoding a block of its own, file
// under the run's id: an entry one of them has begun is the run's own, not
// left behind by a run that is gone, while the other completes its items;
// and the window's Cancel, heard by one, stops them all.
TEST(RunSink, TheSinksOfOneRunFileUnderItsIdAndStopTogether) {
  RunParts r;
  solid_cache::SolidCache& cache = r.cache;
  const ArchiveKey& key = r.key;
  solid_cache::RunShare& share = r.share;
  share.sinks = 2;
  solid_cache::RunSink first(cache, key, 4, r.status, r.stop, -1, share);
  solid_cache::RunSink second(cache, key, 4, r.status, r.stop, -1, share);
  EXPECT_EQ(first.run(), second.run());
  ASSERT_TRUE(first.Starting(0));
  first.Write(0, 0, "ze", 2);
  ASSERT_TRUE(second.Starting(2));
  second.Write(2, 0, "two", 3);
  second.Ended(2, true);
  cache.DiscardOtherRuns(share.run);
  first.Write(0, 2, "ro", 2);
  first.Ended(0, true);
  EXPECT_TRUE(cache.IsCached(key, 0));
  EXPECT_TRUE(cache.IsCached(key, 2));

  share.cancelled = true;
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(second.Continue());
  EXPECT_FALSE(second.Starting(3));
}

}  // namespace

// Items the listing says are small are gathered by the run and stored whole
// behind it; what comes out otherwise than listed is taken as the cache
// takes any chunk: longer is kept, a gap or a failed decode is not.
TEST(RunSink, GathersListedItemsWholeAndStoresThemBehindTheOutput) {
  struct Chunk {
    std::uint64_t offset;
    const char* bytes;
  };
  struct Case {
    const char* what;
    std::uint64_t listed;
    std::vector<Chunk> chunks;
    bool decoded;
    const char* kept;  // null: not cached
  } const cases[] = {
      {"as listed", 4, {{0, "ze"}, {2, "ro"}}, true, "zero"},
      {"in one chunk", 4, {{0, "zero"}}, true, "zero"},
      {"longer than listed", 2, {{0, "ze"}, {2, "ro"}}, true, "zero"},
      {"not listed", 0, {{0, "ze"}, {2, "ro"}}, true, "zero"},
      {"a gap", 4, {{0, "ze"}, {3, "o"}}, true, nullptr},
      {"failed to decode", 4, {{0, "ze"}, {2, "ro"}}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunParts r;
    solid_cache::SolidCache& cache = r.cache;
    const ArchiveKey& key = r.key;
    {
      solid_cache::RunSink sink(cache, key, 3, r.status, r.stop, -1, r.share);
      sink.StoreWholeItems({c.listed, 1, 5});
      ASSERT_TRUE(sink.Starting(0));
      for (const Chunk& chunk : c.chunks)
        sink.Write(0, chunk.offset, chunk.bytes, static_cast<std::uint32_t>(std::strlen(chunk.bytes)));
      sink.Ended(0, c.decoded);
      ASSERT_TRUE(sink.Starting(1));
      sink.Write(1, 0, "1", 1);
      sink.Ended(1, true);
      sink.FinishStores();
      // Begun and never ended: dropped with the run.
      ASSERT_TRUE(sink.Starting(2));
      sink.Write(2, 0, "tw", 2);
    }
    cache.DiscardIncomplete(key);
    // What the run held on the way to the memory tier is all given back.
    EXPECT_EQ(cache.heldOutside().load(), 0);
    EXPECT_FALSE(cache.IsCached(key, 2));

    std::uint32_t size = 0;
    ASSERT_EQ(cache.CachedSize(key, 0, &size), c.kept != nullptr);
    if (c.kept != nullptr) {
      std::string bytes(size, '\0');
      ASSERT_TRUE(cache.ReadToMemory(key, 0, bytes.data(), size));
      EXPECT_EQ(bytes, c.kept);
      EXPECT_FALSE(r.status.WasNotKept(0));
    }
    EXPECT_EQ(r.status.WasNotKept(0), c.decoded && c.kept == nullptr);
    EXPECT_TRUE(cache.IsCached(key, 1));
  }
}
