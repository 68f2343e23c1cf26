/*
 * Answers the module's file and folder questions with POSIX calls. UTF-16 paths go through Narrow
 * first, and the status, removal, renaming and output-file calls then hand over to their narrow
 * overloads. stat and fstat results become FileStatus or FileIdentity values, with times converted
 * to Windows file times where the header promises them. ReadOnlyFile keeps one descriptor in
 * handle_, where -1 means closed; Open must succeed before Read, Seek, Size or Identity can work.
 * Its calls return errno values, with 0 kept for success.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/posix/utf.h"
#include "platform/time.h"

namespace platform {

const char kPathSeparator = '/';

namespace {

std::string Narrow(const std::u16string& path) { return posix::Utf16ToUtf8(path, '_'); }

std::uint64_t ToFileTime(const timespec& t) {
  return UnixTimeToFileTime(static_cast<std::int64_t>(t.tv_sec), static_cast<std::int64_t>(t.tv_nsec));
}

// Callers set errno to 0 before the system call, so that an older error is not reported. A failure
// that leaves errno at 0 becomes 1, because 0 would read as success.
std::uint32_t LastError() { return errno != 0 ? static_cast<std::uint32_t>(errno) : 1U; }

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity identity;
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.file = static_cast<std::uint64_t>(st.st_ino);
  identity.size = static_cast<std::uint64_t>(st.st_size);
  identity.writeTime = ToFileTime(st.st_mtim);
  // Kept in whole nanoseconds since 1970, not as a file time, because it is only compared for
  // equality: 2 s and 5 ns give 2000000005.
  identity.change = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000ULL +
                    static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
  return identity;
}

}  // namespace

// stat follows links, so a link reports its target's state but keeps its own name, and a dangling
// link counts as nothing. On failure `status` is left untouched.
bool QueryFileStatus(const std::string& narrowPath, FileStatus* status) {
  struct stat st;
  if (narrowPath.empty() || ::stat(narrowPath.c_str(), &st) != 0) return false;
  status->attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeNormal;
  // struct stat holds no creation time in POSIX, so the time of the last status change stands in
  // for it.
  status->creationTime = ToFileTime(st.st_ctim);
  status->lastAccessTime = ToFileTime(st.st_atim);
  status->lastWriteTime = ToFileTime(st.st_mtim);
  status->size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  // Trailing slashes go first, so that "/a/b/" gives the name "b". The root keeps its single slash
  // and ends with an empty name.
  std::string trimmed = narrowPath;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.find_last_of('/');
  std::u16string name;
  posix::Utf8ToUtf16(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1), &name);
  status->name = name;
  return true;
}

bool QueryFileStatus(const std::u16string& path, FileStatus* status) {
  return QueryFileStatus(Narrow(path), status);
}

bool QueryFileSize(const std::string& narrowPath, std::uint64_t* size) {
  struct stat st;
  if (narrowPath.empty() || ::stat(narrowPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool QueryFileIdentity(const std::u16string& path, FileIdentity* identity) {
  struct stat st;
  if (path.empty() || ::stat(Narrow(path).c_str(), &st) != 0) return false;
  *identity = IdentityOf(st);
  return true;
}

// Works on the text alone, apart from getcwd for a relative path, so the path need not exist.
// `full` is written only on success.
bool FullPathName(const std::u16string& path, std::u16string* full) {
  if (path.empty()) return false;
  std::u16string joined = path;
  if (path[0] != u'/') {
    std::vector<char> cwd(PATH_MAX);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return false;
    std::u16string base;
    if (!posix::Utf8ToUtf16(cwd.data(), &base)) return false;
    joined = base + u"/" + path;
  }
  // Lexical clean-up as GetFullPathName does it: "." and ".." and repeated
  // separators go; links are not followed.
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  // The last part sets `end` to the size, so `start` becomes size + 1 and the loop ends. Leading,
  // doubled and trailing slashes yield empty parts, which are dropped.
  while (start <= joined.size()) {
    std::size_t end = joined.find(u'/', start);
    if (end == std::u16string::npos) end = joined.size();
    std::u16string part = joined.substr(start, end - start);
    if (part == u"..") {
      // At the root ".." has nothing to remove, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string out;
  for (const auto& part : parts) out += u"/" + part;
  if (out.empty()) out.push_back(u'/');
  // A trailing slash of the input survives: "/a/b/../c/" is rebuilt as "/a/c" and gets its slash
  // back. The root is not given a second one.
  if (path.back() == u'/' && out.back() != u'/') out += u'/';
  *full = out;
  return true;
}

std::vector<std::string> ListFolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // `folder` must end with the separator, since the name is appended directly. stat follows
    // links: one to a file is listed, while one to a folder or to nothing is not.
    if (::stat((folder + name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool ReadOnlyFile::isOpen() const { return handle_ >= 0; }

void ReadOnlyFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

// The previous file is closed before the new one is tried, so a failed Open leaves the object
// closed.
std::uint32_t ReadOnlyFile::Open(const std::u16string& path) {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  errno = 0;
  // Without O_NONBLOCK a FIFO's open waits for a writer that may never come;
  // a FIFO, device or socket is no archive, so only a regular file is kept,
  // and it reads as blocking from then on.
  const int fd = ::open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    handle_ = -1;
    return LastError();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // `st` starts zeroed, so a failed fstat is not taken for a folder and gives EINVAL.
    const std::uint32_t error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    handle_ = -1;
    return error;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const std::uint32_t error = LastError();
    ::close(fd);
    handle_ = -1;
    return error;
  }
  handle_ = fd;
  return 0;
}

// May deliver fewer bytes than asked for; the end of the file is success with `*processed` at 0. A
// read interrupted by a signal before it got data is repeated.
std::uint32_t ReadOnlyFile::Read(void* data, std::uint32_t size, std::uint32_t* processed) {
  errno = 0;
  ssize_t got;
  do {
    got = ::read(static_cast<int>(handle_), data, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *processed = 0;
    return LastError();
  }
  *processed = static_cast<std::uint32_t>(got);
  return 0;
}

std::uint32_t ReadOnlyFile::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  errno = 0;
  // `origin` indexes the table unchecked, so it must be 0, 1 or 2.
  const off_t at = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), kWhence[origin]);
  if (at < 0) return LastError();
  if (newPosition != nullptr) *newPosition = static_cast<std::uint64_t>(at);
  return 0;
}

std::uint32_t ReadOnlyFile::Size(std::uint64_t* size) {
  struct stat st;
  errno = 0;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return LastError();
  *size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

// Asks the descriptor, not the path, so it describes the file opened even if its name now belongs
// to another.
std::uint32_t ReadOnlyFile::Identity(FileIdentity* identity) {
  struct stat st;
  errno = 0;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return LastError();
  *identity = IdentityOf(st);
  return 0;
}

std::FILE* CreateOutputFile(const std::string& narrowPath) { return std::fopen(narrowPath.c_str(), "wb"); }
std::FILE* CreateOutputFile(const std::u16string& path) { return CreateOutputFile(Narrow(path)); }

FolderCreation CreateOneFolder(const std::string& narrowPath) {
  if (::mkdir(narrowPath.c_str(), 0777) == 0) return FolderCreation::Created;
  return errno == EEXIST ? FolderCreation::AlreadyExists : FolderCreation::Failed;
}

// unlink removes a link itself, not its target, and a file still open stays readable through its
// descriptor.
bool RemoveFile(const std::string& narrowPath) { return ::unlink(narrowPath.c_str()) == 0; }
bool RemoveFile(const std::u16string& path) { return RemoveFile(Narrow(path)); }

// rename swaps the name in one step, so a reader of `narrowTo` finds either the old file or the
// new one. It fails across file systems.
bool ReplaceFileWith(const std::string& narrowFrom, const std::string& narrowTo) {
  return std::rename(narrowFrom.c_str(), narrowTo.c_str()) == 0;
}
bool ReplaceFileWith(const std::u16string& from, const std::u16string& to) {
  return ReplaceFileWith(Narrow(from), Narrow(to));
}

std::FILE* OpenFileForAppend(const std::string& narrowPath) { return std::fopen(narrowPath.c_str(), "ab"); }

}  // namespace platform
