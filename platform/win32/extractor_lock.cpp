// The extractor locks as named mutexes, one a part: the names are the same
// in every process that loads the module; each attempt opens its own
// handle, released and closed by Release.
#include "platform/extractor_lock.h"

#include <windows.h>

#include <cstdio>
#include <utility>

namespace platform {

namespace {

constexpr char kMutexName[] = "tavu_s.spi.extractor";
constexpr DWORD kWaitStepMilliseconds = 100;

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Part 0 is the name itself: the mutex older copies of the module take.
std::string MutexName(const std::string& name, std::uint64_t part) {
  if (part == 0) return name;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%llx", static_cast<unsigned long long>(part));
  return name + suffix;
}

}  // namespace

// One mutex for every copy of the module in the session, whichever folder
// it caches in.
std::string ExtractorLockName(const std::string&) { return kMutexName; }

ExtractorLock::ExtractorLock(std::string name, std::uint64_t part) : name_(std::move(name)), part_(part) {}
ExtractorLock::~ExtractorLock() { Release(); }

ExtractorLock::Result ExtractorLock::TryAcquire() {
  if (handle_ != -1) return Result::Held;
  // An empty name would make a mutex of nobody else's.
  if (name_.empty()) return Result::Unavailable;
  const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, MutexName(name_, part_).c_str());
  if (mutex == nullptr) return Result::Unavailable;
  // A mutex whose owner died (WAIT_ABANDONED) is ours all the same; what the
  // dead owner left half done is for the cache to find, not for the lock.
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    return Result::Held;
  }
  ::CloseHandle(mutex);
  return waited == WAIT_TIMEOUT ? Result::Busy : Result::Unavailable;
}

// Waited for in steps, so that a set `stop` ends the wait within one step.
ExtractorLock::Result ExtractorLock::Acquire(const std::atomic<bool>& stop) {
  if (handle_ != -1) return Result::Held;
  if (name_.empty()) return Result::Unavailable;
  const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, MutexName(name_, part_).c_str());
  if (mutex == nullptr) return Result::Unavailable;
  while (true) {
    if (stop.load()) {
      ::CloseHandle(mutex);
      return Result::Stopped;
    }
    const DWORD waited = ::WaitForSingleObject(mutex, kWaitStepMilliseconds);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) break;
    if (waited != WAIT_TIMEOUT) {
      ::CloseHandle(mutex);
      return Result::Unavailable;
    }
  }
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
  return Result::Held;
}

// From another thread ReleaseMutex fails and the mutex stays owned by the
// holding thread until that thread ends (then it is abandoned and taken
// over); the handle is closed either way.
void ExtractorLock::Release() {
  if (handle_ == -1) return;
  const HANDLE mutex = AsHandle(std::exchange(handle_, -1));
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

}  // namespace platform
