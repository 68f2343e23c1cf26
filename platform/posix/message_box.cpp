// Message boxes on Linux: the text on the controlling terminal and, for a
// question, the answer read back from it. Standard input and output are left
// alone; they may belong to the host.
#include "platform/message_box.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace platform {

namespace {

bool WriteText(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One line from the terminal; false at its end or on an error.
bool ReadLine(int fd, std::string* line) {
  line->clear();
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    if (line->size() < 256) line->push_back(c);
  }
}

}  // namespace

MessageAnswer ShowWarningBox(const std::string& text, const std::string& caption, MessageButtons buttons) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return MessageAnswer::NoAnswer;
  MessageAnswer answer = MessageAnswer::NoAnswer;
  if (WriteText(tty, "\n" + caption + ": " + text + "\n")) {
    if (buttons == MessageButtons::Ok || buttons == MessageButtons::ErrorOk) {
      answer = MessageAnswer::Ok;
    } else {
      std::string line;
      while (WriteText(tty, "[yes/no] ") && ReadLine(tty, &line)) {
        std::string word;
        for (char c : line) {
          if (!std::isspace(static_cast<unsigned char>(c))) word += static_cast<char>(std::tolower(c));
        }
        if (word == "y" || word == "yes") {
          answer = MessageAnswer::Yes;
          break;
        }
        if (word == "n" || word == "no") {
          answer = MessageAnswer::No;
          break;
        }
      }
    }
  }
  ::close(tty);
  return answer;
}

}  // namespace platform
