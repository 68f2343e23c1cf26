#include "platform/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

ControllingTerminal::ControllingTerminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

ControllingTerminal::~ControllingTerminal() {
  if (fd_ >= 0) ::close(fd_);
}

void ControllingTerminal::Say(const std::string& text) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool ControllingTerminal::ReadLine(std::string* line) {
  line->clear();
  if (fd_ < 0) return false;
  bool gotAny = false;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return gotAny;
    gotAny = true;
    if (c == '\n') return true;
    // Kept whole, however long: a form refuses a text that is too long
    // rather than taking a cut one.
    if (c != '\r') line->push_back(c);
  }
}

}  // namespace platform
