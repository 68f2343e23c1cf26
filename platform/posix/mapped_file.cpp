#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <limits>

namespace platform {

MappedFile::~MappedFile() { Close(); }

bool MappedFile::Open(const std::string& narrowPath, bool onlyOwn) {
  Close();
  // O_NONBLOCK: a FIFO in the file's place opens at once, to be refused
  // below, instead of waiting for a writer.
  const int fd = ::open(narrowPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (onlyOwn && st.st_uid != ::geteuid())) {
    ::close(fd);
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > std::numeric_limits<std::size_t>::max()) {
    ::close(fd);
    return false;
  }
  // mmap refuses a length of 0: an empty file is open with no view.
  if (size != 0) {
    void* view = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
      ::close(fd);
      return false;
    }
    view_ = view;
  }
  size_ = size;
  file_ = fd;
  return true;
}

void MappedFile::Close() {
  if (view_ != nullptr) ::munmap(view_, static_cast<std::size_t>(size_));
  if (file_ >= 0) ::close(static_cast<int>(file_));
  view_ = nullptr;
  size_ = 0;
  file_ = -1;
}

}  // namespace platform
