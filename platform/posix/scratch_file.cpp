/*
 * Keeps bytes in a file that has no name, reachable only through its descriptor. Create gets the
 * descriptor from MakeUnnamed, Append writes at the file's own position, and ReadAt reads at given
 * offsets. Close, which Create and the destructor also call, gives the file up and resets the
 * object for another Create.
 */
#include "platform/scratch_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/posix/open_retrying.h"

namespace platform {

namespace {

// A name no other file of this process has; O_EXCL makes sure no file of
// anyone else's has it either.
std::string FreshName(const std::string& folder) {
  static std::atomic<unsigned> made{0};
  return folder + "tavu_s-unpacking-" + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1)) + ".tmp";
}

int MakeUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
  // O_EXCL: the file can never be given a name afterwards.
  const int fd = posix::OpenRetrying(folder.c_str(),
                                     O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  // These errors mean that O_TMPFILE is not supported here, so the named way is tried; others,
  // such as a full disk, fail at once.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = FreshName(folder);
    const int fd = posix::OpenRetrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlink(name.c_str());
      return fd;
    }
    // Only a taken name is worth another try, since the next FreshName has a new number.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

ScratchFile::~ScratchFile() { Close(); }

bool ScratchFile::Create(const std::string& narrowFolder) {
  Close();
  const int fd = MakeUnnamed(narrowFolder);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool ScratchFile::Append(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), at, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, or the loop could spin forever.
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool ScratchFile::ReadAt(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* got) const {
  *got = 0;
  char* at = static_cast<char*>(data);
  while (*got < size) {
    // pread leaves the file position alone, so parallel reads do not disturb each other.
    const ssize_t n = ::pread(static_cast<int>(handle_), at + *got, size - *got, static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The end of the file is no error: 8 bytes asked at offset 6 of a 10-byte file give true and
    // *got 4.
    if (n == 0) break;
    *got += static_cast<std::uint32_t>(n);
  }
  return true;
}

void ScratchFile::Close() {
  if (handle_ == kNone) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
  size_ = 0;
}

}  // namespace platform
