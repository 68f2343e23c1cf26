// What a run keeps: the items not cached when it began, each once, also
// over a second attempt of the extraction (the password asked again), and
// an item again once its entry went after the run began.
#include "solid_cache/run_sink.h"

#include <gtest/gtest.h>

#include <atomic>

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

TEST(RunSink, KeepsEachItemNotCachedAtItsStartOnce) {
  solid_cache::SolidCache cache;
  solid_cache::CacheLimits limits;
  limits.memory = 100;
  cache.SetLimits(limits);
  const ArchiveKey key = Key();
  const solid_cache::RunId earlier = solid_cache::NewRunId();
  ASSERT_TRUE(cache.StoreChunk(key, 1, 0, "one", 3, earlier));
  ASSERT_TRUE(cache.EntryCompleted(key, 1, earlier, 3));

  solid_cache::RunStatus status;
  const std::atomic<bool> stop{false};
  solid_cache::RunSink sink(cache, key, 3, status, stop, -1);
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
  EXPECT_FALSE(status.WasNotKept(0));

  cache.Forget(key);
  EXPECT_TRUE(sink.Wants(0));
  EXPECT_TRUE(sink.Wants(1));
}

}  // namespace
