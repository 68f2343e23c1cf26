// Private files on Linux. A name is only ever opened with O_NOFOLLOW, and a
// name already taken is judged by lstat before anything is done to it, so
// that a link, FIFO or another user's file put in the cache folder is never
// written into, truncated, chmod-ed or waited on. Every descriptor is
// O_CLOEXEC: the engine and the host start programs of their own.
#include "platform/private_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/posix/home_folder.h"
#include "platform/posix/open_retrying.h"
#include "platform/user_folders.h"

namespace platform {

const bool kOpenFilesMayBeReplaced = true;

namespace {

constexpr char kCacheFolderName[] = "tavu_s";

using posix::OpenRetrying;

// The umask can only take bits away from 0600, so nobody else ever gets one.
int CreateExclusive(const std::string& path) {
  return OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool IsOwnRegularFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

// lstat, so that a link counts as what it is and not as what it names.
bool NameIsOwnRegularFile(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && IsOwnRegularFile(status);
}

std::FILE* WrapDescriptor(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}

// Narrows `path`, a folder, to 0700 when it is ours. Opened without
// following a link, so that the mode is changed on the folder itself and
// never on what a link in its place names.
void NarrowOwnFolder(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & 07777) != 0700) {
    ::fchmod(fd, 0700);
  }
  ::close(fd);
}

// Makes the folder `path` (absolute, without a trailing separator) and the
// missing ones above it, each 0700 whatever the umask (which could take
// even the owner's bits); what exists above it is left as it is.
bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return false;
  ::chmod(path.c_str(), 0700);
  return true;
}

void MakePrivateFolder(const std::string& path) {
  if (MakeFolder(path)) return;
  if (errno == ENOENT) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      MakeFolder(path.substr(0, slash));
    }
    if (MakeFolder(path)) return;
  }
  NarrowOwnFolder(path);
}

std::string WithoutAnyTrailingSlash(std::string folder) {
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::FILE* CreatePrivateFile(const std::string& narrowPath) {
  int fd = CreateExclusive(narrowPath);
  // A file of ours from an earlier run is unlinked, not truncated: a reader
  // that has it mapped keeps the bytes it mapped.
  if (fd < 0 && errno == EEXIST && NameIsOwnRegularFile(narrowPath) && ::unlink(narrowPath.c_str()) == 0) {
    fd = CreateExclusive(narrowPath);
  }
  return WrapDescriptor(fd, "wb");
}

std::FILE* OpenPrivateFileForAppend(const std::string& narrowPath, std::uint64_t expectedSize) {
  // O_NONBLOCK: a FIFO in the file's place fails at once (no reader) or is
  // refused below, instead of waiting for a reader.
  const int fd = OpenRetrying(narrowPath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !IsOwnRegularFile(status) ||
      static_cast<std::uint64_t>(status.st_size) != expectedSize ||
      ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    ::close(fd);
    return nullptr;
  }
  return WrapDescriptor(fd, "ab");
}

bool EnsurePrivateFile(const std::string& narrowPath) {
  const int fd = CreateExclusive(narrowPath);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EEXIST && NameIsOwnRegularFile(narrowPath);
}

bool MayOpenAsPrivateFile(const std::string& utf8Path, bool create) {
  struct stat status {};
  if (::lstat(utf8Path.c_str(), &status) != 0) {
    if (errno != ENOENT) return false;
    return !create || EnsurePrivateFile(utf8Path);
  }
  if (!IsOwnRegularFile(status)) return false;
  if ((status.st_mode & 077) == 0) return true;
  // Ours, but readable by others (made before the folder was shared): only
  // the user keeps access. Opened without waiting and checked to be the
  // file judged above.
  const int fd = OpenRetrying(utf8Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  const bool narrowed = ::fstat(fd, &opened) == 0 && IsOwnRegularFile(opened) && opened.st_ino == status.st_ino &&
                        opened.st_dev == status.st_dev && ::fchmod(fd, opened.st_mode & 0700) == 0;
  ::close(fd);
  return narrowed;
}

// Only an absolute XDG_CACHE_HOME counts, as with XDG_CONFIG_HOME. With no
// home folder to be named at all, a per-user folder in the temporary
// folder stands in; one of that name that is not ours is found unusable by
// the cache like any other folder it cannot trust.
std::string DefaultCacheFolder() {
  std::string folder;
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  if (cacheHome != nullptr && cacheHome[0] == '/') {
    folder = WithoutAnyTrailingSlash(cacheHome) + "/" + kCacheFolderName;
  } else if (const std::string home = posix::HomeFolder(); !home.empty()) {
    folder = WithoutAnyTrailingSlash(home) + "/.cache/" + kCacheFolderName;
  } else {
    folder = TempFolder() + kCacheFolderName + "-" + std::to_string(::geteuid());
  }
  MakePrivateFolder(folder);
  return folder + "/";
}

}  // namespace platform
