// A file without a name for bytes that only this process reads back: the
// unpacked copy of a compressed tarball. Nobody else can open it, and it
// goes when its handle goes, also when the process is killed, so nothing
// is ever left behind in the folder.
//
// Linux: made with O_TMPFILE (never linked into the folder), 0600; where the
// file system cannot do that, made under a fresh name with O_EXCL |
// O_NOFOLLOW, 0600, and the name removed at once.
// Windows: made under a fresh name with CREATE_NEW, shared with no one, and
// FILE_FLAG_DELETE_ON_CLOSE: the system removes it with the last handle.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Makes the file in `narrowFolder` (ending with the separator). False
  // when it cannot be made there.
  bool Create(const std::string& narrowFolder);
  bool isOpen() const { return handle_ != kNone; }
  // Appends all `size` bytes; false when they could not all be written (a
  // full disk), and then what the file holds is not to be trusted.
  bool Append(const void* data, std::size_t size);
  // Reads up to `size` bytes at `offset` into `data`; `*got` is what was
  // read (0 at the end). Reads of several threads may go on at once, once
  // the appends are over.
  bool ReadAt(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* got) const;
  void Close();
  // The bytes appended.
  std::uint64_t size() const { return size_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
  std::uint64_t size_ = 0;
};

}  // namespace platform
