// The extractor lock as flock() on a file in /tmp. Every Acquire opens the
// file anew: flock belongs to the open file description, so two descriptors
// of one process exclude each other just as two processes do, and the
// kernel drops the lock with the holder's last descriptor, also when the
// holder is killed.
#include "platform/extractor_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

namespace platform {

namespace {

constexpr char kLockPath[] = "/tmp/tavu_s.spi.extractor";
constexpr auto kPollInterval = std::chrono::milliseconds(25);

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the lock file, creating it when absent; -1 when that cannot be done.
// An existing file is opened without O_CREAT: with fs.protected_regular, an
// O_CREAT open in sticky /tmp fails on a file that another user made, which
// would keep every user but the first out. O_NOFOLLOW refuses a link put in
// the file's place, so the open never reaches, and never creates, a file the
// link names. flock needs no write access, so a file that another user left
// read-only still serves.
int OpenLockFile(const char* path) {
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = OpenRetrying(path, O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) fd = OpenRetrying(path, O_RDONLY | kFlags);
    if (fd >= 0) return fd;
    if (errno != ENOENT) return -1;
    fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
    if (fd >= 0) {
      // The umask took bits away from 0666; every user must be able to open it.
      ::fchmod(fd, 0666);
      return fd;
    }
    if (errno != EEXIST) return -1;
    // Another process made it between the two opens: open that one.
  }
  return -1;
}

bool IsRegularFile(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

ExtractorLock::ExtractorLock() : name_(kLockPath) {}
ExtractorLock::ExtractorLock(std::string name) : name_(std::move(name)) {}
ExtractorLock::~ExtractorLock() { Release(); }

ExtractorLock::Result ExtractorLock::Acquire(const std::atomic<bool>& stop) {
  if (handle_ >= 0) return Result::Held;
  const int fd = OpenLockFile(name_.c_str());
  if (fd < 0) return Result::Unavailable;
  // A FIFO or device in the file's place is not ours to lock.
  if (!IsRegularFile(fd)) {
    ::close(fd);
    return Result::Unavailable;
  }
  // Polled rather than a blocking flock, so that a set `stop` is seen within
  // one interval.
  while (true) {
    if (stop.load()) {
      ::close(fd);
      return Result::Stopped;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      handle_ = fd;
      return Result::Held;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      return Result::Unavailable;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

void ExtractorLock::Release() {
  if (handle_ < 0) return;
  ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace platform
