// Private files on Windows. The cache folder is the user's own %TEMP% by
// default, which other users cannot open; what is kept here is that a name
// already taken is never written into: files are made with CREATE_NEW, and
// appending opens only an existing plain file of the size the caller knows.
// Handles are not inheritable, so no program started meanwhile gets one.
#include "platform/private_files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/text.h"
#include "platform/user_folders.h"

namespace platform {

const bool kOpenFilesMayBeReplaced = false;

namespace {

HANDLE CreateNew(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// The C runtime takes the handle over: closing the FILE closes it.
std::FILE* WrapHandle(HANDLE handle, int flags, const char* mode) {
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd == -1) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, mode);
  if (file == nullptr) ::_close(fd);
  return file;
}

}  // namespace

// A file that is mapped by a reader cannot be deleted (the map shares it for
// reading only): that name gives null, and the caller decodes without it.
std::FILE* CreatePrivateFile(const std::string& narrowPath) {
  HANDLE file = CreateNew(narrowPath);
  if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS && ::DeleteFileA(narrowPath.c_str())) {
    file = CreateNew(narrowPath);
  }
  return WrapHandle(file, _O_WRONLY, "wb");
}

// Moving a file. No owner is checked: a file made here takes the rights of
// its folder, so a file is private only in a folder that is (the default,
// the user's own %TEMP%), and in a folder others may write in the folder's
// rights already decide who may read, replace or delete what is there. What
// is kept is that nothing is moved or copied through a link and no name in
// the way but a plain file this user may delete is ever replaced.

namespace {

// A plain file on disk: no folder, no link or other reparse point (opened
// as itself, not what it names), no device.
bool IsPlainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information) &&
         (information.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

HANDLE OpenSource(const std::string& path, DWORD access) {
  return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool NameIsPlainFile(const std::string& path) {
  const HANDLE file = OpenSource(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool plain = IsPlainFile(file);
  ::CloseHandle(file);
  return plain;
}

// MoveFileEx without MOVEFILE_REPLACE_EXISTING; a plain file in the way goes
// first. 0 or the system's error.
DWORD PlaceUnder(const std::string& from, const std::string& to) {
  if (::MoveFileExA(from.c_str(), to.c_str(), 0)) return 0;
  DWORD error = ::GetLastError();
  if ((error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) && NameIsPlainFile(to) &&
      ::DeleteFileA(to.c_str())) {
    error = ::MoveFileExA(from.c_str(), to.c_str(), 0) ? 0 : ::GetLastError();
  }
  return error;
}

bool CopyBytes(HANDLE in, HANDLE out) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    DWORD put = 0;
    if (!::WriteFile(out, buffer, got, &put, nullptr) || put != got) return false;
  }
}

// Another volume: copied into a file made anew beside the target, which
// takes the target's name only when whole; then the source goes.
bool CopyAcross(const std::string& from, const std::string& to) {
  const HANDLE in = OpenSource(from, GENERIC_READ);
  if (in == INVALID_HANDLE_VALUE) return false;
  const std::string partial = to + ".partial";
  HANDLE out = CreateNew(partial);
  if (out == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS && NameIsPlainFile(partial) &&
      ::DeleteFileA(partial.c_str())) {
    out = CreateNew(partial);
  }
  bool ok = out != INVALID_HANDLE_VALUE && IsPlainFile(in) && CopyBytes(in, out);
  ::CloseHandle(in);
  if (out == INVALID_HANDLE_VALUE) return false;
  if (!::CloseHandle(out)) ok = false;
  if (ok && PlaceUnder(partial, to) != 0) ok = false;
  if (!ok) {
    ::DeleteFileA(partial.c_str());
    return false;
  }
  ::DeleteFileA(from.c_str());
  return true;
}

}  // namespace

bool MovePrivateFile(const std::string& narrowFrom, const std::string& narrowTo) {
  if (!NameIsPlainFile(narrowFrom)) return false;
  const DWORD error = PlaceUnder(narrowFrom, narrowTo);
  if (error == ERROR_NOT_SAME_DEVICE) return CopyAcross(narrowFrom, narrowTo);
  return error == 0;
}

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end,
// whatever the position. A folder does not open without backup semantics.
std::FILE* OpenPrivateFileForAppend(const std::string& narrowPath, std::uint64_t expectedSize) {
  const HANDLE file = ::CreateFileA(narrowPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size;
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) ||
      static_cast<std::uint64_t>(size.QuadPart) != expectedSize) {
    ::CloseHandle(file);
    return nullptr;
  }
  return WrapHandle(file, _O_WRONLY | _O_APPEND, "ab");
}

// Nothing is made for an absent name: the library that opens it next
// creates it in the user's folder, with the folder's permissions.
bool EnsurePrivateFile(const std::string& narrowPath) {
  const DWORD attributes = ::GetFileAttributesA(narrowPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool MayOpenAsPrivateFile(const std::string& utf8Path, bool create) {
  const std::u16string wide = ToUtf16(utf8Path, CodePage::Utf8);
  const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<LPCWSTR>(wide.c_str()));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Absent: the library's own open makes it, when it would.
    const DWORD error = ::GetLastError();
    return create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
  }
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::string DefaultCacheFolder() { return TempFolder(); }

}  // namespace platform
