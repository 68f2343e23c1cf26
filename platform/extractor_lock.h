// The locks of the extractor runs that decode into one cache folder,
// whichever process started them: one lock per archive, so that two runs
// never decode one archive at once, and a few slots, so that the machine is
// not flooded with decodes. A lock is a name and a part of it.
//
// Windows: the named mutex "<name>.<part in hex>" ("tavu_s.spi.extractor"
// itself for part 0, the mutex older copies of the module take), in the
// session's namespace, so per user; a mutex abandoned by a process that died
// is taken over like a released one.
// Linux: a lock on one byte (the part) of the file "tavu_s.spi.extractor" in
// the cache folder (fcntl F_OFD_SETLK: it belongs to the open file, so two
// objects of one process exclude each other too, and the kernel drops it when
// its holder dies, so a killed process never blocks the others). The file is
// opened with O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC (created 0600 when absent)
// and refused unless it is a plain file of this user's: a link, a FIFO, a
// folder or another user's file in its place make every lock unavailable,
// never a wait. Nothing is ever written to the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// The name of the locks for the cache folder (ending with the separator): a
// mutex name on Windows, where the folder does not count; the lock file's
// path on Linux. An empty folder (no disk tier to share) names the lock in
// $XDG_RUNTIME_DIR on Linux, and nothing (no lock can be had) without it.
std::string ExtractorLockName(const std::string& cacheFolder);

class ExtractorLock {
 public:
  enum class Result {
    Held,         // this object holds the lock
    Busy,         // another holds it (TryAcquire only)
    Stopped,      // `stop` was set while waiting
    Unavailable,  // the lock cannot be had; nothing may be decoded without it
  };

  // One lock: `name` as ExtractorLockName gives it (tests give names of
  // their own), `part` below 2^62.
  explicit ExtractorLock(std::string name, std::uint64_t part = 0);
  ~ExtractorLock();  // releases a lock still held
  ExtractorLock(const ExtractorLock&) = delete;
  ExtractorLock& operator=(const ExtractorLock&) = delete;

  // Takes the lock when nobody holds it, without waiting.
  Result TryAcquire();
  // Waits until the lock is held, polling `stop` at least every 100 ms;
  // Held at once when this object holds it already. Must be released by the
  // thread that holds it (Windows: a mutex belongs to its thread).
  Result Acquire(const std::atomic<bool>& stop);
  // Releases the lock and closes its handle; nothing when not held.
  void Release();

 private:
  std::string name_;
  std::uint64_t part_;
  std::intptr_t handle_ = -1;  // -1 while not held
};

}  // namespace platform
