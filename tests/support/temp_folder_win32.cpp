// Temporary folders of the Windows test programs, which run under Wine. They
// live on drive Z:, Wine's view of the Unix root, so that the Unix tools the
// tests run (7z, objdump) see the same folder as /tmp/...; text is UTF-8 as
// in the Linux build and goes to the file system as UTF-16.
#include "tests/support/temp_folder.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

namespace testing_support {

namespace {

std::wstring WidePath(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        RemoveTree(path);
      } else if (!::DeleteFileW(path.c_str())) {
        ::RemoveDirectoryW(path.c_str());  // a link to a folder
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

TempFolder::TempFolder() {
  static LONG counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "Z:\\tmp\\tavu_test_%lx_%lx_%lx", ::GetCurrentProcessId(),
                  static_cast<unsigned long>(::InterlockedIncrement(&counter)),
                  static_cast<unsigned long>(::GetTickCount()));
    if (::CreateDirectoryA(name, nullptr)) {
      path_ = name;
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder under Z:\\tmp");
}

TempFolder::~TempFolder() { RemoveTree(WidePath(path_)); }

void MakeFolders(const std::string& path) {
  const std::wstring wide = WidePath(path);
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    if (i == wide.size() || wide[i] == L'\\' || wide[i] == L'/') {
      const std::wstring prefix = wide.substr(0, i);
      if (prefix.empty() || prefix.back() == L':') continue;  // a drive, not a folder
      ::CreateDirectoryW(prefix.c_str(), nullptr);
    }
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  const auto cut = path.find_last_of("\\/");
  if (cut != std::string::npos) MakeFolders(path.substr(0, cut));
  std::FILE* out = ::_wfopen(WidePath(path).c_str(), L"wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  std::FILE* in = ::_wfopen(WidePath(path).c_str(), L"rb");
  if (in == nullptr) return bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  std::fclose(in);
  return bytes;
}

}  // namespace testing_support
