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
  (void)create;  // the library's own open makes it
  const std::u16string wide = ToUtf16(utf8Path, CodePage::Utf8);
  const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<LPCWSTR>(wide.c_str()));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::string DefaultCacheFolder() { return TempFolder(); }

}  // namespace platform
