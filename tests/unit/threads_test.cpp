#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "platform/threads.h"

namespace {

// The id tells live threads of one process apart (a process id would not),
// and stays the same for the life of a thread.
TEST(CurrentThreadId, NamesEachLiveThread) {
  const std::int64_t main = platform::CurrentThreadId();
  std::int64_t other = main;
  std::thread([&] { other = platform::CurrentThreadId(); }).join();
  EXPECT_NE(other, main);
  EXPECT_EQ(platform::CurrentThreadId(), main);
  EXPECT_GT(main, 0);
}

}  // namespace
