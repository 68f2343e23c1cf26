// The two threads of a run beside the engine's output: the room made ahead
// of the items (only for the items that will be stored, each with its own
// size, never more than the bound waiting) and the store behind it (every
// item stored once, in order, the queue bounded, nothing left when drained).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "solid_cache/buffers_ahead.h"
#include "solid_cache/store_behind.h"
#include "tests/support/wait_for.h"

namespace {

using solid_cache::BuffersAhead;
using solid_cache::StoreBehind;
using testing_support::WaitFor;
using namespace std::chrono_literals;

// Cached already, empty, larger than the bound: no room for those.
struct AheadItems {
  static constexpr std::uint64_t kMb = std::uint64_t{1} << 20;
  static constexpr std::uint64_t kBound = 8 * kMb;
  const std::vector<std::uint64_t> sizes = {100, 3 * kMb, 200, 0, 9 * kMb, 5 * kMb, 7};
  const std::vector<bool> skip = {false, false, true, false, false, false, false};
  const std::vector<bool> gets = {true, true, false, false, false, true, true};
};

// Each item is taken only once the maker has been at it: an item that gets
// room once its room is made, one that gets none once the room of the next
// item that gets some is made (the maker goes in index order, so it has
// passed it). A maker that makes nothing, room of another size, or room for
// an item that gets none fails here.
TEST(BuffersAhead, MakesRoomOnlyForTheItemsToStoreEachOfItsSize) {
  const AheadItems items;
  const auto count = static_cast<std::uint32_t>(items.sizes.size());
  std::atomic<std::int64_t> held{0};
  {
    BuffersAhead ahead(items.sizes, items.skip, AheadItems::kBound, &held);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t next = i;
      while (next < count && !items.gets[next]) ++next;
      if (next < count) {
        ASSERT_TRUE(WaitFor([&] { return ahead.Ready(next); }, 10s)) << "no room made for item " << next;
      }
      EXPECT_LE(held.load(), static_cast<std::int64_t>(AheadItems::kBound)) << "more than the bound waits";
      const std::vector<unsigned char> room = ahead.Take(i);
      EXPECT_TRUE(room.empty()) << i;
      EXPECT_EQ(room.capacity(), items.gets[i] ? items.sizes[i] : 0u) << i;
    }
    EXPECT_EQ(held.load(), 0) << "taken room still counted as waiting";
  }
  EXPECT_EQ(held.load(), 0);
}

// Taken at once, while the maker is still at work: each comes either not
// made yet or made for that very item. Past the end, and gone before
// anything was taken: nothing hangs.
TEST(BuffersAhead, TakenBeforeItIsMadeComesWithoutRoom) {
  const AheadItems items;
  for (int round = 0; round < 20; ++round) {
    BuffersAhead ahead(items.sizes, items.skip, AheadItems::kBound);
    for (std::uint32_t i = 0; i < items.sizes.size(); ++i) {
      const std::vector<unsigned char> room = ahead.Take(i);
      EXPECT_TRUE(room.empty());
      if (items.gets[i]) EXPECT_TRUE(room.capacity() == 0 || room.capacity() == items.sizes[i]) << i;
      else EXPECT_EQ(room.capacity(), 0u) << i;
    }
  }
  BuffersAhead ahead(items.sizes, items.skip, AheadItems::kBound);
  EXPECT_EQ(ahead.Take(100).capacity(), 0u);
  BuffersAhead unused(items.sizes, {}, AheadItems::kBound);
}

TEST(StoreBehind, StoresEveryItemOnceInOrderWithTheQueueBounded) {
  std::mutex lock;
  std::vector<std::vector<std::uint32_t>> batches;
  std::atomic<bool> atStore{false}, release{false};
  StoreBehind behind(
      [&](StoreBehind::Batch& batch) {
        atStore = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> guard(lock);
        batches.emplace_back();
        for (const auto& [index, bytes] : batch) {
          EXPECT_EQ(bytes.size(), 1000u + index);
          batches.back().push_back(index);
        }
      },
      2500);
  // Items of about 1000 bytes and a queue of 2500: with the first at the
  // store, which waits, the fourth cannot be queued; the second and third
  // go to the store together, and the fourth after them.
  behind.Push(0, std::vector<unsigned char>(1000));
  while (!atStore.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  behind.Push(1, std::vector<unsigned char>(1001));
  behind.Push(2, std::vector<unsigned char>(1002));
  std::atomic<bool> fourthIn{false};
  std::thread pusher([&] {
    behind.Push(3, std::vector<unsigned char>(1003));
    fourthIn = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fourthIn.load()) << "the queue took more than its bound";
  release = true;
  pusher.join();
  behind.Drain();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(batches, (std::vector<std::vector<std::uint32_t>>{{0}, {1, 2}, {3}}));
}

TEST(StoreBehind, ALargerItemThanTheBoundIsTakenAlone) {
  std::atomic<int> stored{0};
  {
    StoreBehind behind([&](StoreBehind::Batch& batch) { stored += static_cast<int>(batch.size()); }, 10);
    behind.Push(0, std::vector<unsigned char>(100));
    behind.Push(1, std::vector<unsigned char>(100));
    // The destructor drains what is queued.
  }
  EXPECT_EQ(stored.load(), 2);
}

}  // namespace
