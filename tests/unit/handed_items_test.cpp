// What a run hands over of the items no tier kept: each is taken once, the
// room is bounded, the items the requests have passed go first, and a run
// whose room is full waits for a request to take one before the lowest go.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "solid_cache/handed_items.h"

namespace {

using solid_cache::HandedItems;

std::vector<unsigned char> Bytes(std::size_t size, unsigned char fill) { return std::vector<unsigned char>(size, fill); }

constexpr std::size_t kThird = HandedItems::kRoom / 3;

TEST(HandedItems, EachItemIsTakenOnceWithItsBytes) {
  HandedItems items;
  items.Hand(4, Bytes(10, 4), -1);
  items.Hand(5, Bytes(0, 0), -1);
  std::vector<unsigned char> got;
  EXPECT_FALSE(items.Take(3, &got));
  ASSERT_TRUE(items.Take(4, &got));
  EXPECT_EQ(got, Bytes(10, 4));
  EXPECT_FALSE(items.Take(4, &got));
  EXPECT_TRUE(items.Take(5, &got));
  EXPECT_TRUE(got.empty());
}

TEST(HandedItems, ItemsAlreadyPassedMakeRoomFirst) {
  HandedItems items;
  for (std::uint32_t i = 0; i < 3; ++i) items.Hand(i, Bytes(kThird, static_cast<unsigned char>(i)), -1);
  // Every request is past items 0 and 1 by now: they go, at once.
  const auto start = std::chrono::steady_clock::now();
  items.Hand(3, Bytes(kThird, 3), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, HandedItems::kPatience / 2);
  std::vector<unsigned char> got;
  EXPECT_FALSE(items.Take(0, &got));
  EXPECT_FALSE(items.Take(1, &got));
  EXPECT_TRUE(items.Take(2, &got));
  EXPECT_TRUE(items.Take(3, &got));
}

TEST(HandedItems, AFullRoomWaitsForARequestThenTheLowestGo) {
  HandedItems items;
  for (std::uint32_t i = 0; i < 3; ++i) items.Hand(i, Bytes(kThird, static_cast<unsigned char>(i)), -1);
  // A request takes item 1 while the run waits: item 3 gets its room.
  std::thread request([&items] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<unsigned char> got;
    EXPECT_TRUE(items.Take(1, &got));
  });
  items.Hand(3, Bytes(kThird, 3), -1);
  request.join();
  std::vector<unsigned char> got;
  EXPECT_TRUE(items.Take(0, &got));
  EXPECT_TRUE(items.Take(3, &got));
  // Nobody comes: after its patience the run drops the lowest for the new
  // one; an item lower than every one held is dropped itself.
  items.Hand(5, Bytes(kThird, 5), -1);
  items.Hand(6, Bytes(kThird, 6), -1);
  items.Hand(7, Bytes(kThird, 7), -1);  // 2, 5 and 6 fill the room: 2 goes
  EXPECT_FALSE(items.Take(2, &got));
  items.Close();  // the run ended: no more waits
  items.Hand(1, Bytes(kThird, 1), -1);
  EXPECT_FALSE(items.Take(1, &got));
  for (std::uint32_t i : {5u, 6u, 7u}) EXPECT_TRUE(items.Take(i, &got)) << i;
}

}  // namespace
