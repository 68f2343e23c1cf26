#include "platform/password_question.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/posix/utf.h"

namespace platform {

namespace {

class Terminal {
 public:
  Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool isOpen() const { return fd_ >= 0; }

  void Say(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Shows `prompt` and reads one line without its end; false at end of
  // input. Without echo, echo goes off before the prompt shows, and the
  // terminal's settings change without flushing: a line typed as soon as
  // the prompt appeared is read, never thrown away.
  bool Ask(const std::string& prompt, std::string* line, bool echo) {
    termios saved{};
    const bool hide = !echo && ::tcgetattr(fd_, &saved) == 0;
    if (hide) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      ::tcsetattr(fd_, TCSANOW, &quiet);
    }
    Say(prompt);
    line->clear();
    bool gotAny = false;
    char c;
    while (true) {
      const ssize_t n = ::read(fd_, &c, 1);
      if (n <= 0) break;
      gotAny = true;
      if (c == '\n') break;
      if (c != '\r' && line->size() < 4096) line->push_back(c);
    }
    if (hide) ::tcsetattr(fd_, TCSANOW, &saved);
    return gotAny;
  }

 private:
  int fd_;
};

}  // namespace

// The dialog's three buttons become three answers to a question on the
// controlling terminal. Without one the question cannot be asked, and the
// archive is skipped rather than waiting for nobody.
PasswordAnswer AskPassword(const PasswordQuestion& question) {
  PasswordAnswer answer;
  answer.topMost = question.topMost;
  answer.choice = PasswordAnswer::Choice::SkipArchive;
  Terminal terminal;
  if (!terminal.isOpen()) return answer;

  std::string header = std::string("\n") + kPasswordCaption + "\n" +
                       (question.retry ? kPasswordRetryLabel : kPasswordLabel) + "\n";
  const std::string menu = question.atOpen ? "[o] OK  [a] Skip Archive: " : "[o] OK  [s] Skip  [a] Skip Archive: ";
  terminal.Say(header);
  std::string line;
  while (true) {
    if (!terminal.Ask(menu, &line, true)) return answer;
    if (line == "o" || line == "O" || line.empty()) break;
    if (line == "a" || line == "A") return answer;
    if (!question.atOpen && (line == "s" || line == "S")) {
      answer.choice = PasswordAnswer::Choice::SkipItem;
      return answer;
    }
  }
  if (!terminal.Ask("Password: ", &line, false)) return answer;
  std::u16string password;
  if (!posix::Utf8ToUtf16(line, &password)) password = u"";
  answer.choice = PasswordAnswer::Choice::Ok;
  answer.password = password;
  return answer;
}

}  // namespace platform
