// The extractor lock on Linux, on lock files of the test's own: the real
// /tmp/tavu_s.spi.extractor belongs to whatever else runs on the machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/extractor_lock.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/extractor_lock_contender.h"

using platform::ExtractorLock;
using testing_support::LockContender;
using testing_support::TempFolder;
using namespace std::chrono_literals;

namespace {

using Result = ExtractorLock::Result;

class ExtractorLockPosix : public ::testing::Test {
 protected:
  TempFolder tmp_;
  const std::string path_ = tmp_ / "extractor";
  std::atomic<bool> noStop_{false};
};

TEST_F(ExtractorLockPosix, AnotherThreadWaitsUntilTheHolderReleases) {
  ExtractorLock first(path_);
  ASSERT_EQ(first.Acquire(noStop_), Result::Held);
  EXPECT_EQ(first.Acquire(noStop_), Result::Held) << "a holder asking again holds it still";

  LockContender second(path_);
  EXPECT_FALSE(second.ResultWithin(200ms)) << "the lock was granted twice";
  first.Release();
  EXPECT_EQ(second.ResultWithin(2s), Result::Held);

  // Released by the contender again, and by the destructor of a holder.
  {
    ExtractorLock third(path_);
    ASSERT_EQ(third.Acquire(noStop_), Result::Held);
  }
  LockContender fourth(path_);
  EXPECT_EQ(fourth.ResultWithin(2s), Result::Held);
}

TEST_F(ExtractorLockPosix, SettingStopEndsTheWait) {
  ExtractorLock holder(path_);
  ASSERT_EQ(holder.Acquire(noStop_), Result::Held);
  LockContender waiter(path_);
  ASSERT_FALSE(waiter.ResultWithin(100ms));
  waiter.Stop();
  EXPECT_EQ(waiter.ResultWithin(1s), Result::Stopped);

  // Nothing of the stopped wait stays behind: the holder goes on holding.
  LockContender later(path_);
  EXPECT_FALSE(later.ResultWithin(100ms));
}

// The kernel frees the lock of a process that dies holding it, for one that
// waits at that moment and for one that comes later alike.
TEST_F(ExtractorLockPosix, KilledHolderLeavesTheLockFree) {
  for (const bool waitingWhenKilled : {true, false}) {
    SCOPED_TRACE(waitingWhenKilled ? "waiting when the holder is killed" : "coming after the holder was killed");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ExtractorLock childLock(path_);  // made before the fork: the child only locks
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::atomic<bool> never{false};
      const char held = childLock.Acquire(never) == Result::Held ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'y');

    std::optional<LockContender> waiter;
    if (waitingWhenKilled) {
      waiter.emplace(path_);
      EXPECT_FALSE(waiter->ResultWithin(200ms)) << "granted while the child holds it";
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!waitingWhenKilled) waiter.emplace(path_);
    EXPECT_EQ(waiter->ResultWithin(2s), Result::Held);
  }
}

// Created for every user whatever the umask, as another user's process must
// open the same file.
TEST_F(ExtractorLockPosix, CreatedFileIsOpenToEveryUser) {
  const mode_t saved = ::umask(077);
  ExtractorLock lock(path_);
  const Result result = lock.Acquire(noStop_);
  ::umask(saved);
  ASSERT_EQ(result, Result::Held);
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0666u);
}

// What may be found in the file's place: a file someone else made serves as
// it is; anything else is refused without touching what it points to.
TEST_F(ExtractorLockPosix, WhatIsFoundInThePlaceOfTheFile) {
  const std::string target = tmp_ / "target";
  struct Case {
    const char* what;
    std::function<void()> make;
    Result expected;
    bool targetMayExist;
  };
  const Case cases[] = {
      {"an existing read-only file",
       [&] {
         testing_support::WriteFile(path_, "");
         ::chmod(path_.c_str(), 0444);
       },
       Result::Held, false},
      {"a link to a missing file", [&] { ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0); }, Result::Unavailable,
       false},
      {"a link to a file",
       [&] {
         testing_support::WriteFile(target, "");
         ::chmod(target.c_str(), 0600);
         ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
       },
       Result::Unavailable, true},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0666), 0); }, Result::Unavailable, false},
      {"a folder", [&] { ASSERT_EQ(::mkdir(path_.c_str(), 0777), 0); }, Result::Unavailable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(target.c_str());
    ::unlink(path_.c_str());
    ::rmdir(path_.c_str());
    c.make();
    ExtractorLock lock(path_);
    EXPECT_EQ(lock.Acquire(noStop_), c.expected);
    struct stat status {};
    if (!c.targetMayExist) {
      EXPECT_NE(::lstat(target.c_str(), &status), 0) << "created through the link";
    } else {
      ASSERT_EQ(::stat(target.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0600u) << "changed through the link";
      // Not locked through the link either.
      const int fd = ::open(target.c_str(), O_RDONLY);
      EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      ::close(fd);
    }
  }
}

}  // namespace
