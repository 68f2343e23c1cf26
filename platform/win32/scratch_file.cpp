#include "platform/scratch_file.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

ScratchFile::~ScratchFile() { Close(); }

bool ScratchFile::Create(const std::string& narrowFolder) {
  Close();
  static std::atomic<unsigned> made{0};
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = narrowFolder + "tavu_s-unpacking-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount()) + "-" + std::to_string(made.fetch_add(1)) + ".tmp";
    const HANDLE file = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(file);
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool ScratchFile::Append(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD part = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    // At its place, like every read: a read moves the file's position.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(size_);
    where.OffsetHigh = static_cast<DWORD>(size_ >> 32);
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), at, part, &written, &where) || written == 0) return false;
    at += written;
    size -= written;
    size_ += written;
  }
  return true;
}

bool ScratchFile::ReadAt(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* got) const {
  *got = 0;
  char* at = static_cast<char*>(data);
  while (*got < size) {
    // The offset goes with each read, so that reads of several threads do
    // not share a file position.
    OVERLAPPED where{};
    const std::uint64_t from = offset + *got;
    where.Offset = static_cast<DWORD>(from);
    where.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD n = 0;
    if (!::ReadFile(AsHandle(handle_), at + *got, size - *got, &n, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (n == 0) break;
    *got += n;
  }
  return true;
}

void ScratchFile::Close() {
  if (handle_ == kNone) return;
  ::CloseHandle(AsHandle(handle_));
  handle_ = kNone;
  size_ = 0;
}

}  // namespace platform
