// The settings file's copy between its two places on Linux: a name in the
// way at the target, a link above all, is never written through, and a
// FIFO in the source's place is not waited on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/file_copy.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

TEST(FileCopyPosix, CopiesOnlyToAFreeNameAndWaitsOnNoFifo) {
  TempFolder tmp;
  const std::string from = tmp / "beside.ini", to = tmp / "per-user.ini", victim = tmp / "victim";
  WriteFile(from, "[tavu_s]\n");
  WriteFile(victim, "victim");
  ASSERT_EQ(::symlink(victim.c_str(), to.c_str()), 0);
  EXPECT_FALSE(platform::CopyFileNoReplace(from, to));
  EXPECT_EQ(ReadFile(victim), "victim");
  ASSERT_EQ(::unlink(to.c_str()), 0);
  ASSERT_TRUE(platform::CopyFileNoReplace(from, to));
  EXPECT_EQ(ReadFile(to), "[tavu_s]\n");

  const std::string fifo = tmp / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The call runs on a thread of its own, left behind should it hang, so
  // that the test fails instead.
  auto copied = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = copied->get_future();
  std::thread([copied, fifo, target = tmp / "from-fifo.ini"] {
    copied->set_value(platform::CopyFileNoReplace(fifo, target));
  }).detach();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "waited on the FIFO";
  EXPECT_FALSE(answer.get());
  EXPECT_NE(::access((tmp / "from-fifo.ini").c_str(), F_OK), 0);
}

}  // namespace
