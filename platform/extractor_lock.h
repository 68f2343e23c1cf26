// The machine-wide lock that lets only one extractor decode at a time,
// whichever process started it.
//
// Windows: the named mutex "tavu_s.spi.extractor"; a mutex abandoned by a
// process that died is taken over like a released one.
// Linux: an advisory lock (flock) on the fixed file /tmp/tavu_s.spi.extractor,
// which the kernel releases when its holder dies, so a killed process never
// blocks the others. The file is created readable and writable for every
// user, is never written, and a link in its place is refused.
//
// Each object is one claim: two objects exclude each other also inside one
// process, between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

class ExtractorLock {
 public:
  enum class Result {
    Held,         // this thread holds the lock
    Stopped,      // `stop` was set while waiting (Linux only; Windows waits without limit)
    Unavailable,  // the lock cannot be made at all; the caller goes on without it
  };

  // The machine-wide lock of every process that loads the module.
  ExtractorLock();
  // A lock of another name: a mutex name on Windows, a file path on Linux.
  // For tests, which must leave the real lock to the processes that use it.
  explicit ExtractorLock(std::string name);
  ~ExtractorLock();  // releases a lock still held
  ExtractorLock(const ExtractorLock&) = delete;
  ExtractorLock& operator=(const ExtractorLock&) = delete;

  // Waits until the lock is held; Held at once when this object holds it
  // already. Must be released by the thread that holds it.
  Result Acquire(const std::atomic<bool>& stop);
  // Releases the lock and closes its handle; nothing when not held.
  void Release();

 private:
  std::string name_;
  std::intptr_t handle_ = -1;  // -1 while not held
};

}  // namespace platform
