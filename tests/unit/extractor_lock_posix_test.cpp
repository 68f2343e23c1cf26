// The extractor lock on Linux, on lock files in folders of the test's own.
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
#include "tests/support/other_user_posix.h"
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

// The lock of a cache folder is a file in that folder; with no folder there
// is no lock to be had.
TEST_F(ExtractorLockPosix, NameIsAFileInTheCacheFolder) {
  ExtractorLock lock(platform::ExtractorLockName(tmp_.path() + "/"));
  ASSERT_EQ(lock.Acquire(noStop_), Result::Held);
  EXPECT_EQ(::access((tmp_ / "tavu_s.spi.extractor").c_str(), F_OK), 0);
  ExtractorLock none(platform::ExtractorLockName(""));
  EXPECT_EQ(none.Acquire(noStop_), Result::Unavailable);
}

// Only this user may open it, whatever the umask lets through.
TEST_F(ExtractorLockPosix, CreatedFileIsPrivate) {
  const mode_t saved = ::umask(0);
  ExtractorLock lock(path_);
  const Result result = lock.Acquire(noStop_);
  ::umask(saved);
  ASSERT_EQ(result, Result::Held);
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, ::geteuid());
}

// What may be found in the file's place: a file of ours from before serves
// as it is; anything else makes the lock unavailable at once, without a
// wait (a contender that never answers fails the case instead of hanging
// it) and without creating anything through a link.
TEST_F(ExtractorLockPosix, WhatIsFoundInThePlaceOfTheFile) {
  const std::string target = tmp_ / "target";
  struct Case {
    const char* what;
    std::function<void()> make;
    Result expected;
  };
  const Case cases[] = {
      {"a file of ours from before", [&] { testing_support::WriteFile(path_, ""); }, Result::Held},
      {"a link to a missing file", [&] { ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0); }, Result::Unavailable},
      {"a link to a file of ours",
       [&] {
         testing_support::WriteFile(target, "");
         ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
       },
       Result::Unavailable},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, Result::Unavailable},
      {"a folder", [&] { ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0); }, Result::Unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(target.c_str());
    ::unlink(path_.c_str());
    ::rmdir(path_.c_str());
    c.make();
    const bool targetExisted = ::access(target.c_str(), F_OK) == 0;
    LockContender lock(path_);
    EXPECT_EQ(lock.ResultWithin(2s), c.expected);
    EXPECT_EQ(::access(target.c_str(), F_OK) == 0, targetExisted) << "created through the link";
  }
}

// Another user could hold a file of theirs for ever: it is refused at once,
// not waited for, and left as it is.
TEST_F(ExtractorLockPosix, AnotherUsersHeldFileIsUnavailableAtOnce) {
  if (!testing_support::CanBecomeOtherUser()) GTEST_SKIP() << "only root can act as another user";
  const int folder = testing_support::OpenFolderForOtherUser(tmp_.path());
  ASSERT_GE(folder, 0);
  testing_support::OtherUserProcess holder([&] {
    const int fd = ::openat(folder, "extractor", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  });
  ::close(folder);
  ASSERT_TRUE(holder.done());
  struct stat before {};
  ASSERT_EQ(::lstat(path_.c_str(), &before), 0);

  const auto started = std::chrono::steady_clock::now();
  LockContender lock(path_);
  EXPECT_EQ(lock.ResultWithin(2s), Result::Unavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "waited for the other user's lock";
  struct stat after {};
  ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, testing_support::kOtherUser);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

}  // namespace
