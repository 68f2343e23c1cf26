// Files and folders as the module needs them: status queries, full path
// names, a read-only file for the engine's input, output files, folder
// listings and deletion. Paths are UTF-16 unless they are named narrow, in
// which case they are ANSI text (UTF-8 on Linux).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/abi.h"

namespace platform {

// The separator of file-system paths: '\' on Windows, '/' on Linux.
extern const char kPathSeparator;

// Whether two file names that differ only in case name the same file (on
// Windows, whose file systems fold case; not on Linux, where `A.7z` and
// `a.7z` are two files).
inline constexpr bool kFileNamesIgnoreCase = kTargetWindows;

// FILE_ATTRIBUTE_DIRECTORY, as the engine expects it in kpidAttrib.
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeNormal = 0x80;

// What the file system says about one path. Times are Windows file times
// (100 ns units since 1601, UTC).
struct FileStatus {
  std::uint32_t attributes = 0;
  std::uint64_t creationTime = 0;
  std::uint64_t lastAccessTime = 0;
  std::uint64_t lastWriteTime = 0;
  std::uint64_t size = 0;
  std::u16string name;  // the last part as the file system stores it
  bool isDirectory() const { return (attributes & kAttributeDirectory) != 0; }
};

// False when the path names nothing.
bool QueryFileStatus(const std::u16string& path, FileStatus* status);
bool QueryFileStatus(const std::string& narrowPath, FileStatus* status);
// The size of the file (not folder) at the path, without the search for the
// name's letter case that QueryFileStatus makes (a folder read, which costs
// more the more files it holds); false when the path names nothing or a
// folder.
bool QueryFileSize(const std::string& narrowPath, std::uint64_t* size);

// The absolute form of `path`; false when it cannot be formed (on Windows
// also when it reaches 260 characters).
bool FullPathName(const std::u16string& path, std::u16string* full);

// Files (not folders) of a folder, in the order the file system gives them;
// empty when the folder is missing. `folder` ends with the separator.
std::vector<std::string> ListFolderFiles(const std::string& folder);

// Which file a path names, or an open file is, and in which state. Two
// identities are equal only for the same file (the device and inode on
// Linux, the file index on the path's volume on Windows) with the same size, write time and change time; the
// change time moves with every write, also one whose write time is put back
// afterwards (st_ctime on Linux, the ChangeTime of FileBasicInfo on
// Windows).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::uint64_t writeTime = 0;  // as FileStatus::lastWriteTime
  std::uint64_t change = 0;
  bool operator==(const FileIdentity& o) const {
    return volume == o.volume && file == o.file && size == o.size && writeTime == o.writeTime && change == o.change;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// False when the path names nothing that can be asked.
bool QueryFileIdentity(const std::u16string& path, FileIdentity* identity);

// A read-only file shared for reading (on Windows also for deletion and
// renaming, so that a file kept open for the next request never stands in
// the user's way). Errors are the system's error codes
// (0 means success); a failing call that reports no code gives 1.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  std::uint32_t Open(const std::u16string& path);
  std::uint32_t Read(void* data, std::uint32_t size, std::uint32_t* processed);
  // origin 0 start, 1 current, 2 end (the caller has checked it)
  std::uint32_t Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition);
  std::uint32_t Size(std::uint64_t* size);
  std::uint32_t Identity(FileIdentity* identity);
  void Close();
  bool isOpen() const;

 private:
  std::intptr_t handle_ = -1;
};

// Creates or truncates a file for binary writing (mode "wb"); null on failure.
std::FILE* CreateOutputFile(const std::u16string& path);
std::FILE* CreateOutputFile(const std::string& narrowPath);

// Creating one folder, telling a name already taken (by a folder or not)
// from every other failure (CreateDirectoryA and ERROR_ALREADY_EXISTS,
// mkdir and EEXIST). The parent must exist.
enum class FolderCreation { Created, AlreadyExists, Failed };
FolderCreation CreateOneFolder(const std::string& narrowPath);

bool RemoveFile(const std::u16string& path);
bool RemoveFile(const std::string& narrowPath);

// Gives the file `from` the name `to`, replacing a file of that name
// (rename, MoveFileEx with MOVEFILE_REPLACE_EXISTING); both in one folder.
bool ReplaceFileWith(const std::u16string& from, const std::u16string& to);
bool ReplaceFileWith(const std::string& narrowFrom, const std::string& narrowTo);

// Opens a file for binary appending (mode "ab"), creating it when absent;
// null on failure.
std::FILE* OpenFileForAppend(const std::string& narrowPath);

}  // namespace platform
