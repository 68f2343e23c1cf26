// The private-profile operations on Linux, over the text rules of
// profile_text.h. A write never edits the file in place: the new text goes
// into a fresh file in the same folder, which then replaces the old one in a
// single rename, so that a failure at any point leaves the old file whole.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/profile_text.h"

namespace platform {

namespace {

enum class FileState { Missing, Read, Unusable };

// The whole file. A folder, or a file that cannot be read, is Unusable.
FileState ReadWhole(const std::string& path, std::string* text) {
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileState::Missing : FileState::Unusable;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileState::Unusable;
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return FileState::Unusable;
    }
    text->append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return FileState::Read;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A fresh file beside `path` that no one else has, open for writing; -1 when
// none can be made. Its permissions are `mode` less the process's umask,
// which the kernel applies: reading the umask would mean changing it, and
// the host's other threads would create files under the changed one.
int CreateScratch(const std::string& path, mode_t mode, std::string* scratch) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *scratch = path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    const int fd = ::open(scratch->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Puts `text` in place of the file at `path` (which may not exist yet).
// `keep` is the permission set of the file being replaced, which the new
// one takes; a new file gets the permissions a created file gets.
bool ReplaceFile(const std::string& path, const std::string& text, const mode_t* keep) {
  std::string scratch;
  // Until it has the old file's permissions the scratch file is ours alone.
  const int fd = CreateScratch(path, keep != nullptr ? 0600 : 0666, &scratch);
  if (fd < 0) return false;
  const bool written =
      WriteAll(fd, text) && (keep == nullptr || ::fchmod(fd, *keep) == 0) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(scratch.c_str(), path.c_str()) != 0) {
    ::unlink(scratch.c_str());
    return false;
  }
  return true;
}

std::string ValueOf(const char* section, const char* key, const char* defaultValue, const std::string& path) {
  std::string text;
  if (section != nullptr && key != nullptr && ReadWhole(path, &text) == FileState::Read) {
    const auto found = posix::ProfileText(text).Find(section, key);
    if (found) return std::string(posix::StripQuotes(*found));
  }
  std::string fallback = defaultValue != nullptr ? std::string(defaultValue) : std::string();
  // The default loses blanks at its end, as the Windows reader's does.
  while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
  return fallback;
}

// A link is followed, so that the rename replaces the file it names and not
// the link.
std::string Target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved = real;
  std::free(real);
  return resolved;
}

}  // namespace

std::uint32_t ReadProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                std::uint32_t size, const std::string& path) {
  if (size == 0 || buffer == nullptr) return 0;
  const std::string value = ValueOf(section, key, defaultValue, path);
  const std::size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

std::int32_t ReadProfileInt(const char* section, const char* key, std::int32_t defaultValue,
                            const std::string& path) {
  std::string text;
  if (section == nullptr || key == nullptr || ReadWhole(path, &text) != FileState::Read) return defaultValue;
  const auto found = posix::ProfileText(text).Find(section, key);
  if (!found) return defaultValue;
  const std::string_view value = posix::StripQuotes(*found);
  if (value.empty()) return defaultValue;
  std::size_t at = 0;
  bool negative = false;
  if (value[at] == '-' || value[at] == '+') negative = value[at++] == '-';
  std::uint32_t number = 0;  // wraps as the Windows reader's does
  while (at < value.size() && value[at] >= '0' && value[at] <= '9') {
    number = number * 10U + static_cast<std::uint32_t>(value[at++] - '0');
  }
  if (negative) number = 0U - number;
  return static_cast<std::int32_t>(number);
}

bool WriteProfileValue(const char* section, const char* key, const char* value, const std::string& given) {
  if (section == nullptr || key == nullptr) return false;
  const std::string path = Target(given);
  std::string text;
  const FileState state = ReadWhole(path, &text);
  if (state == FileState::Unusable) return false;
  mode_t kept = 0;
  if (state == FileState::Read) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Replacing the file by rename would get past its read-only mark.
    if (::access(path.c_str(), W_OK) != 0) return false;
    kept = st.st_mode & 07777;
  } else {
    if (!IsFolder(FolderOf(path))) return false;
  }
  bool changed = false;
  const std::string edited = posix::ProfileText(text).Edit(section, key, value, &changed);
  if (!changed && state == FileState::Read) return true;
  if (!changed && value == nullptr) return true;  // nothing to remove from a missing file
  return ReplaceFile(path, edited, state == FileState::Read ? &kept : nullptr);
}

}  // namespace platform
