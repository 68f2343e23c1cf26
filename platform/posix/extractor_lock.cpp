// The extractor locks as byte locks of the open file (fcntl F_OFD_SETLK) on
// one file in the cache folder, one byte a lock. Every attempt opens the
// file anew: such a lock belongs to the open file description, so two
// descriptors of one process exclude each other just as two processes do,
// and the kernel drops the lock with the holder's last descriptor, also when
// the holder is killed.
#include "platform/extractor_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/posix/open_retrying.h"

namespace platform {

namespace {

constexpr char kLockFileName[] = "tavu_s.spi.extractor";
constexpr auto kPollInterval = std::chrono::milliseconds(25);

using posix::OpenRetrying;

// Opens the lock file, creating it 0600 when absent; -1 when that cannot be
// done. O_NOFOLLOW refuses a link in the file's place, so the open never
// reaches, and never creates, a file the link names; O_NONBLOCK makes a FIFO
// open at once instead of waiting for a writer. The name is tried without
// O_CREAT first and made with O_EXCL after, so that a name another process
// makes in between is opened rather than raced for.
int OpenLockFile(const char* path) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = OpenRetrying(path, kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = OpenRetrying(path, kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A FIFO, device or another user's file in the file's place is not ours to
// lock: the other user could hold it for ever.
bool IsOwnRegularFile(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

// Held, Busy, or Unavailable (any other failure).
ExtractorLock::Result LockByte(int fd, std::uint64_t part) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(part);
  range.l_len = 1;
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &range);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return ExtractorLock::Result::Held;
  return errno == EAGAIN || errno == EACCES ? ExtractorLock::Result::Busy : ExtractorLock::Result::Unavailable;
}

}  // namespace

// Without a cache folder (the memory tier alone) the user's runtime folder,
// which is the user's alone too; with neither, no lock can be had.
std::string ExtractorLockName(const std::string& cacheFolder) {
  if (!cacheFolder.empty()) return cacheFolder + kLockFileName;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::string();
  std::string folder = runtime;
  if (folder.back() != '/') folder += '/';
  return folder + kLockFileName;
}

ExtractorLock::ExtractorLock(std::string name, std::uint64_t part) : name_(std::move(name)), part_(part) {}
ExtractorLock::~ExtractorLock() { Release(); }

ExtractorLock::Result ExtractorLock::TryAcquire() {
  if (handle_ >= 0) return Result::Held;
  if (name_.empty() || part_ >= (std::uint64_t{1} << 62)) return Result::Unavailable;
  const int fd = OpenLockFile(name_.c_str());
  if (fd < 0) return Result::Unavailable;
  if (!IsOwnRegularFile(fd)) {
    ::close(fd);
    return Result::Unavailable;
  }
  const Result result = LockByte(fd, part_);
  if (result == Result::Held) {
    handle_ = fd;
  } else {
    ::close(fd);
  }
  return result;
}

// Polled rather than a waiting lock, so that a set `stop` is seen within
// one interval.
ExtractorLock::Result ExtractorLock::Acquire(const std::atomic<bool>& stop) {
  while (true) {
    if (stop.load()) return Result::Stopped;
    const Result result = TryAcquire();
    if (result != Result::Busy) return result;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void ExtractorLock::Release() {
  if (handle_ < 0) return;
  ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace platform
