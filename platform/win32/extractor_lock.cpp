// The extractor lock as a named mutex. The name is the same in every process
// that loads the module, so at most one of them decodes at a time; each
// Acquire opens its own handle, released and closed by Release.
#include "platform/extractor_lock.h"

#include <windows.h>

#include <utility>

namespace platform {

namespace {

constexpr char kMutexName[] = "tavu_s.spi.extractor";

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

ExtractorLock::ExtractorLock() : name_(kMutexName) {}
ExtractorLock::ExtractorLock(std::string name) : name_(std::move(name)) {}
ExtractorLock::~ExtractorLock() { Release(); }

// No limit on the wait and no look at `stop`: the module cannot be unloaded
// while this thread runs, since the thread holds a reference to it. A mutex
// whose owner died (WAIT_ABANDONED) is ours all the same; what the dead
// owner left half done is for the cache to find, not for the lock.
ExtractorLock::Result ExtractorLock::Acquire(const std::atomic<bool>&) {
  if (handle_ != -1) return Result::Held;
  const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name_.c_str());
  if (mutex == nullptr) return Result::Unavailable;
  const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    return Result::Unavailable;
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
