// The lock that lets only one extractor decode into a cache folder at a
// time, whichever process started it.
//
// Windows: the named mutex "tavu_s.spi.extractor", the one every copy of the
// module takes (the session's namespace, so per user); a mutex abandoned by
// a process that died is taken over like a released one.
// Linux: an advisory lock (flock) on the file "tavu_s.spi.extractor" in the
// cache folder, which only its user can create files in; the kernel
// releases it when its holder dies, so a killed process never blocks the
// others. The file is opened with O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
// (created 0600 when absent) and refused unless it is a plain file of this
// user's: a link, a FIFO, a folder or another user's file in its place make
// the lock unavailable, never a wait.
//
// Each object is one claim: two objects exclude each other also inside one
// process, between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// The name of the lock for the cache folder (ending with the separator): a
// mutex name on Windows, where the folder does not count; the lock file's
// path on Linux. An empty folder (no disk tier to share) names the lock in
// $XDG_RUNTIME_DIR on Linux, and nothing (no lock can be had) without it.
std::string ExtractorLockName(const std::string& cacheFolder);

class ExtractorLock {
 public:
  enum class Result {
    Held,         // this thread holds the lock
    Stopped,      // `stop` was set while waiting
    Unavailable,  // the lock cannot be had; nothing may be decoded without it
  };

  // A mutex name on Windows, a lock file's path on Linux (ExtractorLockName;
  // tests give names of their own).
  explicit ExtractorLock(std::string name);
  ~ExtractorLock();  // releases a lock still held
  ExtractorLock(const ExtractorLock&) = delete;
  ExtractorLock& operator=(const ExtractorLock&) = delete;

  // Waits until the lock is held, polling `stop` at least every 100 ms;
  // Held at once when this object holds it already. Must be released by the
  // thread that holds it.
  Result Acquire(const std::atomic<bool>& stop);
  // Releases the lock and closes its handle; nothing when not held.
  void Release();

 private:
  std::string name_;
  std::intptr_t handle_ = -1;  // -1 while not held
};

}  // namespace platform
