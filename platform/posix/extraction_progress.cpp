// The extractor's progress as one line on the controlling terminal, written
// over in place. The terminal is left alone when the process is not in its
// foreground: a background job would be stopped by SIGTTOU under
// "stty tostop", and would scribble over the foreground job's output else.
#include "platform/extraction_progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform {

struct ExtractionProgress::Impl {
  int fd = -1;
  std::size_t shown = 0;  // the length of the longest line written

  void Write(const std::string& text) {
    if (::tcgetpgrp(fd) != ::getpgrp()) return;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
};

// Nothing is written before the first Update: the extractor shows its first
// state at once, and a line of "0 / 0" would only flicker.
ExtractionProgress::ExtractionProgress() : impl_(new Impl) {
  impl_->fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

ExtractionProgress::~ExtractionProgress() {
  if (impl_->fd < 0) return;
  if (impl_->shown > 0) impl_->Write("\r" + std::string(impl_->shown, ' ') + "\r");
  ::close(impl_->fd);
}

bool ExtractionProgress::Update(int number, int denominator) {
  if (impl_->fd < 0) return false;
  char line[128];
  const int length = std::snprintf(line, sizeof line, "tavu_s.spi: extracting %d / %d", number, denominator);
  if (length <= 0) return false;
  const std::size_t size = static_cast<std::size_t>(length);
  // A shorter line than the one before is padded, so nothing of that one stays.
  std::string text = "\r" + std::string(line, size);
  if (size < impl_->shown) text += std::string(impl_->shown - size, ' ');
  impl_->Write(text);
  if (size > impl_->shown) impl_->shown = size;
  return false;
}

}  // namespace platform
