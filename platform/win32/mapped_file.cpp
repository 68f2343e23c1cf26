#include "platform/mapped_file.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Files up to this size are read, bigger ones mapped.
constexpr std::uint64_t kReadLimit = std::uint64_t{64} << 20;

// All of the file's `size` bytes into `bytes`, from its start.
bool ReadAll(HANDLE file, unsigned char* bytes, std::uint64_t size) {
  while (size != 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(size, DWORD{1} << 30));
    DWORD read = 0;
    if (!::ReadFile(file, bytes, chunk, &read, nullptr) || read == 0) return false;
    bytes += read;
    size -= read;
  }
  return true;
}

}  // namespace

MappedFile::~MappedFile() { Close(); }

bool MappedFile::Open(const std::string& narrowPath, bool) {
  Close();
  // Readers share the file with each other only: nobody writes or deletes
  // it while it is mapped.
  const HANDLE file = ::CreateFileA(narrowPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length;
  if (!::GetFileSizeEx(file, &length) || length.QuadPart < 0 ||
      static_cast<std::uint64_t>(length.QuadPart) > std::numeric_limits<std::size_t>::max()) {
    ::CloseHandle(file);
    return false;
  }
  file_ = reinterpret_cast<std::intptr_t>(file);
  size_ = static_cast<std::uint64_t>(length.QuadPart);
  // A file of no bytes cannot be mapped: it is open with no view.
  if (size_ == 0) return true;
  if (size_ <= kReadLimit) {
    auto* bytes = new (std::nothrow) unsigned char[static_cast<std::size_t>(size_)];
    if (bytes != nullptr) {
      view_ = bytes;
      ownsBytes_ = true;
      const bool read = ReadAll(file, bytes, size_);
      ::CloseHandle(file);
      file_ = -1;
      if (!read) Close();
      return read;
    }
    // Without the memory the file is mapped, as a bigger one is.
  }
  const HANDLE mapping = ::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    Close();
    return false;
  }
  mapping_ = reinterpret_cast<std::intptr_t>(mapping);
  view_ = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view_ == nullptr) {
    Close();
    return false;
  }
  return true;
}

void MappedFile::Close() {
  if (ownsBytes_) delete[] static_cast<unsigned char*>(view_);
  else if (view_ != nullptr) ::UnmapViewOfFile(view_);
  ownsBytes_ = false;
  if (mapping_ != 0) ::CloseHandle(AsHandle(mapping_));
  if (file_ != -1) ::CloseHandle(AsHandle(file_));
  view_ = nullptr;
  mapping_ = 0;
  file_ = -1;
  size_ = 0;
}

}  // namespace platform
