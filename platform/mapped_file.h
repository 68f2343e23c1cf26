// A file's whole bytes in memory, read-only: mapped, shared with other
// readers only (a writer cannot open it meanwhile on Windows). On Windows a
// file of up to 64 MB is read into memory of its own instead and closed at
// once: there one mapping costs more than reading its bytes (under Wine,
// 0.5 ms against 0.18 ms for 200 KB).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the whole file (ANSI path). False when it cannot be opened or
  // mapped, or is not a plain file; a link is never followed on Linux. An
  // empty file opens with size 0 and no data. `onlyOwn` refuses, on Linux,
  // a file of another user's (on Windows it is ignored).
  bool Open(const std::string& narrowPath, bool onlyOwn = false);
  void Close();

  const unsigned char* data() const { return static_cast<const unsigned char*>(view_); }
  std::uint64_t size() const { return size_; }

 private:
  void* view_ = nullptr;
  std::uint64_t size_ = 0;
  std::intptr_t file_ = -1;
  std::intptr_t mapping_ = 0;  // Windows only
  bool ownsBytes_ = false;     // Windows only: view_ is memory of its own
};

}  // namespace platform
