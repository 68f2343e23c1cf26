// Temporary folders of the Windows test programs, which run under Wine. They
// live on drive Z:, Wine's view of the Unix root, so that the Unix tools the
// tests run (7z, objdump) see the same folder as /tmp/...; text is UTF-8 as
// in the Linux build and goes to the file system as UTF-16.
#include "tests/support/temp_folder.h"
#include "tests/support/wide_text_win32.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

namespace testing_support {

namespace {

// Wine shows a Unix link to a file as that file, so that DeleteFile on it
// removes the file the link points to, and a link to a folder can be neither
// removed nor safely entered. The tree therefore goes the Unix way, with
// rm -rf, which removes links and never follows them. Wine does not report
// when a Unix program ends, so the folder's disappearance is awaited.
void RemoveTree(const std::string& folder) {
  std::string unixPath = folder.substr(2);  // "Z:\tmp\..." is "/tmp/..."
  for (char& c : unixPath) {
    if (c == '\\') c = '/';
  }
  std::wstring command = L"/bin/rm -rf -- \"" + WideFromUtf8(unixPath) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The handles Wine gives back for a Unix process are not ours to close
  // (see run_tool_win32.cpp).
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return;
  }
  const std::wstring wide = WideFromUtf8(folder);
  for (int waited = 0; waited < 30000 && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES; waited += 5) {
    ::Sleep(5);
  }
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

TempFolder::~TempFolder() { RemoveTree(path_); }

void MakeFolders(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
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
  std::FILE* out = ::_wfopen(WideFromUtf8(path).c_str(), L"wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  std::FILE* in = ::_wfopen(WideFromUtf8(path).c_str(), L"rb");
  if (in == nullptr) return bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  std::fclose(in);
  return bytes;
}

}  // namespace testing_support
