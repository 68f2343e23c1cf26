// A file mapped read-only into memory, shared with other readers only
// (a writer cannot open it meanwhile on Windows).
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
};

}  // namespace platform
