// The extractor lock on Windows, on mutex names of the test's own: the real
// "tavu_s.spi.extractor" belongs to whatever else runs in the same prefix.
// A holder in another process is a second copy of this program, started with
// kHolderVariable set: it takes the lock, says so through an event and
// waits to be killed.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/extractor_lock.h"
#include "tests/unit/extractor_lock_contender.h"

using platform::ExtractorLock;
using testing_support::LockContender;
using namespace std::chrono_literals;

namespace {

using Result = ExtractorLock::Result;

constexpr char kHolderVariable[] = "TAVU_TEST_LOCK_HOLDER";

std::string TestName(const char* what) {
  return "tavu_s.spi.extractor.test." + std::to_string(::GetCurrentProcessId()) + "." + what;
}

// The holder's part, run before main in the copy that was started as one.
[[noreturn]] void HoldUntilKilled(const std::string& mutexName) {
  ExtractorLock lock(mutexName);
  std::atomic<bool> never{false};
  if (lock.Acquire(never) != Result::Held) ::ExitProcess(1);
  const HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, (mutexName + ".ready").c_str());
  if (ready == nullptr || !::SetEvent(ready)) ::ExitProcess(2);
  while (true) ::Sleep(INFINITE);
}

const bool gIsHolder = [] {
  const char* name = std::getenv(kHolderVariable);
  if (name != nullptr && *name != '\0') HoldUntilKilled(name);
  return false;
}();

// Another process that holds the lock `mutexName` until it is killed.
class HolderProcess {
 public:
  explicit HolderProcess(const std::string& mutexName) {
    ready_ = ::CreateEventA(nullptr, TRUE, FALSE, (mutexName + ".ready").c_str());
    char self[MAX_PATH];
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --gtest_filter=-*";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ::SetEnvironmentVariableA(kHolderVariable, mutexName.c_str());
    started_ = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &process_) != 0;
    ::SetEnvironmentVariableA(kHolderVariable, nullptr);
  }
  ~HolderProcess() {
    Kill();
    if (started_) {
      ::CloseHandle(process_.hThread);
      ::CloseHandle(process_.hProcess);
    }
    ::CloseHandle(ready_);
  }

  // Whether it holds the lock now, having said so in time.
  bool Holds() { return started_ && ::WaitForSingleObject(ready_, 20000) == WAIT_OBJECT_0; }

  void Kill() {
    if (!started_ || killed_) return;
    ::TerminateProcess(process_.hProcess, 9);
    ::WaitForSingleObject(process_.hProcess, 10000);
    killed_ = true;
  }

 private:
  HANDLE ready_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  bool killed_ = false;
};

TEST(ExtractorLockWin32, AnotherThreadWaitsUntilTheHolderReleases) {
  const std::string name = TestName("threads");
  std::atomic<bool> noStop{false};
  ExtractorLock first(name);
  ASSERT_EQ(first.Acquire(noStop), Result::Held);
  EXPECT_EQ(first.Acquire(noStop), Result::Held) << "a holder asking again holds it still";

  LockContender second(name);
  EXPECT_FALSE(second.ResultWithin(200ms)) << "the lock was granted twice";
  first.Release();
  EXPECT_EQ(second.ResultWithin(5s), Result::Held);

  {
    ExtractorLock third(name);
    ASSERT_EQ(third.Acquire(noStop), Result::Held);
  }
  LockContender fourth(name);
  EXPECT_EQ(fourth.ResultWithin(5s), Result::Held) << "the destructor did not release the lock";
}

// The wait goes in steps: a set `stop` ends it within one of them, whether
// the holder is a thread of this process or another process.
TEST(ExtractorLockWin32, SettingStopEndsTheWaitWithinAStep) {
  for (const bool otherProcess : {false, true}) {
    SCOPED_TRACE(otherProcess ? "held by another process" : "held by another thread");
    const std::string name = TestName(otherProcess ? "stop.process" : "stop.thread");
    std::atomic<bool> noStop{false};
    ExtractorLock here(name);
    std::optional<HolderProcess> there;
    if (otherProcess) {
      there.emplace(name);
      ASSERT_TRUE(there->Holds());
    } else {
      ASSERT_EQ(here.Acquire(noStop), Result::Held);
    }
    LockContender waiter(name);
    ASSERT_FALSE(waiter.ResultWithin(300ms)) << "granted while held";
    const auto stopped = std::chrono::steady_clock::now();
    waiter.Stop();
    EXPECT_EQ(waiter.ResultWithin(5s), Result::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 250ms) << "the wait did not look at stop";
  }
}

// A killed holder's mutex is abandoned when someone waits for it at that
// moment, and gone (made afresh by the next comer) when nobody does: the lock
// is to be had either way.
TEST(ExtractorLockWin32, KilledHolderLeavesTheLockFree) {
  for (const bool waitingWhenKilled : {true, false}) {
    SCOPED_TRACE(waitingWhenKilled ? "waiting when the holder is killed" : "coming after the holder was killed");
    const std::string name = TestName(waitingWhenKilled ? "abandoned" : "gone");
    HolderProcess holder(name);
    ASSERT_TRUE(holder.Holds());
    std::optional<LockContender> waiter;
    if (waitingWhenKilled) {
      waiter.emplace(name);
      EXPECT_FALSE(waiter->ResultWithin(300ms)) << "granted while the other process holds it";
    }
    holder.Kill();
    if (!waitingWhenKilled) waiter.emplace(name);
    EXPECT_EQ(waiter->ResultWithin(10s), Result::Held);
  }
}

}  // namespace
