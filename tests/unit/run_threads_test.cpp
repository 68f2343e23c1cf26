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

namespace {

using solid_cache::BuffersAhead;
using solid_cache::StoreBehind;

TEST(BuffersAhead, MakesRoomOnlyForTheItemsToStoreEachOfItsSize) {
  constexpr std::uint64_t kMb = std::uint64_t{1} << 20;
  // Cached already, empty, larger than the bound: no room for those.
  const std::vector<std::uint64_t> sizes = {100, 3 * kMb, 200, 0, 9 * kMb, 5 * kMb, 7};
  const std::vector<bool> skip = {false, false, true, false, false, false, false};
  const std::vector<bool> gets = {true, true, false, false, false, true, true};
  for (int round = 0; round < 20; ++round) {
    BuffersAhead ahead(sizes, skip, 8 * kMb);
    if (round == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::uint32_t i = 0; i < sizes.size(); ++i) {
      const std::vector<unsigned char> room = ahead.Take(i);
      EXPECT_TRUE(room.empty());
      // Either not ready yet, or made for this very item.
      if (gets[i]) EXPECT_TRUE(room.capacity() == 0 || room.capacity() == sizes[i]) << i;
      else EXPECT_EQ(room.capacity(), 0u) << i;
    }
  }
  // Past the end, and gone before anything was taken: nothing hangs.
  BuffersAhead ahead(sizes, skip, 8 * kMb);
  EXPECT_EQ(ahead.Take(100).capacity(), 0u);
  BuffersAhead unused(sizes, {}, 8 * kMb);
}

TEST(StoreBehind, StoresEveryItemOnceInOrderWithTheQueueBounded) {
  std::mutex lock;
  std::vector<std::uint32_t> stored;
  std::atomic<bool> release{false};
  StoreBehind behind(
      [&](std::uint32_t index, std::vector<unsigned char>& bytes) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(bytes.size(), 1000u + index);
        std::lock_guard<std::mutex> guard(lock);
        stored.push_back(index);
      },
      2500);
  // Items of about 1000 bytes and a queue of 2500: with one of them at the
  // store, which waits, the fourth cannot be queued.
  behind.Push(0, std::vector<unsigned char>(1000));
  behind.Push(1, std::vector<unsigned char>(1001));
  std::atomic<bool> thirdIn{false};
  std::thread pusher([&] {
    behind.Push(2, std::vector<unsigned char>(1002));
    behind.Push(3, std::vector<unsigned char>(1003));
    thirdIn = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(thirdIn.load()) << "the queue took more than its bound";
  release = true;
  pusher.join();
  behind.Drain();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(stored, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(StoreBehind, ALargerItemThanTheBoundIsTakenAlone) {
  std::atomic<int> stored{0};
  {
    StoreBehind behind([&](std::uint32_t, std::vector<unsigned char>&) { ++stored; }, 10);
    behind.Push(0, std::vector<unsigned char>(100));
    behind.Push(1, std::vector<unsigned char>(100));
    // The destructor drains what is queued.
  }
  EXPECT_EQ(stored.load(), 2);
}

}  // namespace
