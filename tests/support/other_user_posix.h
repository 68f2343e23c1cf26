// Another user's process, for tests of what a file or lock of someone else's
// in the cache folder does: a forked child that becomes the user nobody,
// runs a piece of work with that user's rights, and then stays alive,
// holding what the work took (a descriptor, a lock), until it is killed.
// Only root can become another user; the tests skip otherwise.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace testing_support {

inline constexpr uid_t kOtherUser = 65534;

inline bool CanBecomeOtherUser() { return ::geteuid() == 0; }

class OtherUserProcess {
 public:
  // `work` runs in the child as kOtherUser and says whether it did its part.
  // Descriptors it needs (a folder to create in) are opened before: the
  // child may not be able to reach the test's temporary folder by name.
  explicit OtherUserProcess(const std::function<bool()>& work) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const bool became = ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0;
      const char done = became && work() ? 'y' : 'n';
      if (::write(ready[1], &done, 1) != 1) ::_exit(1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    ssize_t got;
    do {
      got = ::read(ready[0], &done, 1);
    } while (got < 0 && errno == EINTR);
    ::close(ready[0]);
    done_ = pid_ > 0 && got == 1 && done == 'y';
  }
  ~OtherUserProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  OtherUserProcess(const OtherUserProcess&) = delete;
  OtherUserProcess& operator=(const OtherUserProcess&) = delete;

  // Whether the child became the other user and its work succeeded.
  bool done() const { return done_; }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
};

// A folder that kOtherUser may create files in, opened for the child's
// openat; -1 on failure. The caller closes it.
inline int OpenFolderForOtherUser(const std::string& folder) {
  if (::chown(folder.c_str(), kOtherUser, kOtherUser) != 0) return -1;
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace testing_support
