// The absent user of the Linux test programs (the Windows twin is
// absent_user_win32.cpp): the program lets go of its controlling terminal
// before any test runs. The module asks for a password on the terminal of
// the process it is loaded in; a suite started from a shell would otherwise
// stop at that question and wait for someone to type. Without a terminal the
// question is answered "Skip Archive" at once, as it is for a host that has
// none. Tests that drive the question give it a pseudo-terminal of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testing_support {

namespace {

void LeaveTerminal() {
  // A new session has no terminal; that fails only for a process group
  // leader (a program started straight from an interactive shell).
  if (::setsid() >= 0) return;
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return;  // there is none to leave
  // A session leader that lets its terminal go hangs up the foreground
  // group, which is this process itself.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &previous);
  ::ioctl(terminal, TIOCNOTTY);
  ::close(terminal);
  ::sigaction(SIGHUP, &previous, nullptr);
}

const bool leftTerminal = (LeaveTerminal(), true);

}  // namespace

}  // namespace testing_support
