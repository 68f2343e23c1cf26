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

#include <cstdio>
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

// A file of ours from an earlier run is unlinked, not truncated: a reader
// that has it mapped keeps the bytes it mapped.
int CreateExclusiveAnew(const std::string& path) {
  int fd = CreateExclusive(path);
  if (fd < 0 && errno == EEXIST && NameIsOwnRegularFile(path) && ::unlink(path.c_str()) == 0) {
    fd = CreateExclusive(path);
  }
  return fd;
}

// ---- Moving a file ----

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name (not followed) is still the file `file` was taken from.
bool NameIsFile(const std::string& path, const struct stat& file) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && SameFile(status, file);
}

// rename(2) that never replaces a name in the way: 0 or the error. A file
// system without RENAME_NOREPLACE gets a link and an unlink, which fails on
// an existing name as well.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Puts `from` under the name `to`; a plain file of ours there goes first.
int PlaceUnder(const std::string& from, const std::string& to) {
  int error = RenameNoReplace(from, to);
  if (error == EEXIST && NameIsOwnRegularFile(to) && ::unlink(to.c_str()) == 0) error = RenameNoReplace(from, to);
  return error;
}

bool CopyBytes(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

// Another file system: the bytes of `in` go into a private file made anew
// beside the target, which takes the target's name only when whole, so that
// nobody finds a part of the file under it. The source goes last, and only
// while its name is still the file copied.
bool CopyAcross(int in, const struct stat& source, const std::string& from, const std::string& to) {
  const std::string partial = to + ".partial";
  const int out = CreateExclusiveAnew(partial);
  if (out < 0) return false;
  struct stat made {};
  bool ok = ::fstat(out, &made) == 0 && CopyBytes(in, out);
  if (::close(out) != 0) ok = false;
  if (ok && PlaceUnder(partial, to) != 0) ok = false;
  if (!ok) {
    if (NameIsFile(partial, made)) ::unlink(partial.c_str());
    return false;
  }
  if (NameIsFile(from, source)) ::unlink(from.c_str());
  return true;
}

}  // namespace

std::FILE* CreatePrivateFile(const std::string& narrowPath) {
  return WrapDescriptor(CreateExclusiveAnew(narrowPath), "wb");
}

// The source is judged on what was opened, not on its name. Were the name
// changed between the check and the rename (possible only in a folder whose
// other users may remove our names), the moved name is not the file judged:
// it is put back and the move fails.
bool MovePrivateFile(const std::string& narrowFrom, const std::string& narrowTo) {
  const int in = OpenRetrying(narrowFrom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  struct stat source {};
  bool moved = false;
  if (::fstat(in, &source) == 0 && IsOwnRegularFile(source) && source.st_nlink == 1) {
    const int error = PlaceUnder(narrowFrom, narrowTo);
    if (error == 0) {
      moved = NameIsFile(narrowTo, source);
      if (!moved) RenameNoReplace(narrowTo, narrowFrom);
    } else if (error == EXDEV) {
      moved = CopyAcross(in, source, narrowFrom, narrowTo);
    }
  }
  ::close(in);
  return moved;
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
    // Absent for an open that would not make it: what could be there by the
    // time the library opens it is not judged, so it is not opened.
    return errno == ENOENT && create && EnsurePrivateFile(utf8Path);
  }
  // One name only: a second name, made elsewhere, is a door to the file.
  if (!IsOwnRegularFile(status) || status.st_nlink != 1) return false;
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
