// The cache's private files on Windows: a name already taken is never
// written into (a file is made anew, or nothing when it cannot be deleted),
// and appending goes on only from the size the caller knows.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/private_files.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

namespace {

bool WriteAndClose(std::FILE* file, const std::string& bytes) {
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(PrivateFilesWin32, CreateMakesTheFileAnewOrNothing) {
  TempFolder tmp;
  const std::string path = tmp / "tavu_s1.tmp";
  ASSERT_TRUE(WriteAndClose(platform::CreatePrivateFile(path), "first\n"));
  EXPECT_EQ(ReadFile(path), "first\n") << "written in text mode";
  ASSERT_TRUE(WriteAndClose(platform::CreatePrivateFile(path), "new"));
  EXPECT_EQ(ReadFile(path), "new");

  // A file held open for reading only cannot be deleted: nothing is made,
  // and the holder keeps its bytes.
  const HANDLE holder =
      ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::CreatePrivateFile(path), nullptr);
  ::CloseHandle(holder);
  EXPECT_EQ(ReadFile(path), "new");

  // A cache file's reader holds none: a file of up to 64 MB is read whole
  // and let go of, so the name may be made anew meanwhile, and the reader
  // keeps what it read.
  platform::MappedFile reader;
  ASSERT_TRUE(reader.Open(path));
  ASSERT_TRUE(WriteAndClose(platform::CreatePrivateFile(path), "newer"));
  ASSERT_EQ(reader.size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.data()), 3), "new");
  EXPECT_EQ(ReadFile(path), "newer");
  reader.Close();

  const std::string folder = tmp / "folder";
  testing_support::MakeFolders(folder);
  EXPECT_EQ(platform::CreatePrivateFile(folder), nullptr);
  EXPECT_TRUE(Exists(folder));
}

TEST(PrivateFilesWin32, AppendGoesOnOnlyFromTheSizeExpected) {
  TempFolder tmp;
  const std::string path = tmp / "tavu_s1.tmp";
  EXPECT_EQ(platform::OpenPrivateFileForAppend(path, 0), nullptr) << "an absent file is not made";
  EXPECT_FALSE(Exists(path));
  WriteFile(path, "abc");
  for (const std::uint64_t wrong : {0u, 2u, 4u}) {
    EXPECT_EQ(platform::OpenPrivateFileForAppend(path, wrong), nullptr) << wrong;
  }
  std::FILE* file = platform::OpenPrivateFileForAppend(path, 3);
  ASSERT_NE(file, nullptr);
  std::fseek(file, 0, SEEK_SET);  // appending writes at the end wherever the position is
  ASSERT_TRUE(WriteAndClose(file, "d\ne"));
  EXPECT_EQ(ReadFile(path), "abcd\ne");

  const std::string folder = tmp / "folder";
  testing_support::MakeFolders(folder);
  EXPECT_EQ(platform::OpenPrivateFileForAppend(folder, 0), nullptr);
}

// An absent name is left for the library that opens it next.
TEST(PrivateFilesWin32, EnsureAcceptsAnAbsentNameOrAPlainFile) {
  TempFolder tmp;
  const std::string path = tmp / "tavu_s.db";
  EXPECT_TRUE(platform::EnsurePrivateFile(path));
  EXPECT_FALSE(Exists(path));
  WriteFile(path, "database");
  EXPECT_TRUE(platform::EnsurePrivateFile(path));
  EXPECT_EQ(ReadFile(path), "database");
  const std::string folder = tmp / "folder";
  testing_support::MakeFolders(folder);
  EXPECT_FALSE(platform::EnsurePrivateFile(folder));
}

// ---- MovePrivateFile ----

// A small tmpfs over a folder, made by the Unix mount program: Wine's drive
// Z: is the Unix root, and a rename onto another file system fails there as
// one onto another volume does. Only root may mount; mounted() says whether
// it is there.
class OtherVolume {
 public:
  explicit OtherVolume(const std::string& folder) : folder_(folder) {
    testing_support::MakeFolders(folder);
    mounted_ = testing_support::RunTool({"/bin/mount", "-t", "tmpfs", "-o", "size=1m", "tavu-test", folder}).status == 0;
  }
  ~OtherVolume() {
    if (mounted_) testing_support::RunTool({"/bin/umount", "-l", folder_});
  }
  OtherVolume(const OtherVolume&) = delete;
  OtherVolume& operator=(const OtherVolume&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// The file at `path` held open by someone who lets nobody delete it.
HANDLE HoldUndeletable(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// On one volume and onto another: a free name or a plain file in the way
// takes the file; a folder, or a file that cannot be deleted, stays as it
// was, and so does the source. Across volumes the copy's own name beside
// the target is never written through either, and nothing is left behind.
TEST(PrivateFilesWin32, MoveGoesOnlyToAFreeNameOrOverAPlainFile) {
  TempFolder tmp;
  const std::string other = tmp / "other";
  const OtherVolume volume(other);
  struct Place {
    const char* what;
    std::string folder;
  };
  std::vector<Place> places = {{"the same volume", tmp / "new"}};
  if (volume.mounted()) places.push_back({"another volume", other});
  const std::string from = tmp / "tavu_s1.tmp";
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    testing_support::MakeFolders(place.folder);
    const std::string to = place.folder + "\\tavu_s1.tmp";
    WriteFile(from, "bytes");
    EXPECT_TRUE(platform::MovePrivateFile(from, to));
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(ReadFile(to), "bytes");
    WriteFile(from, "newer");
    EXPECT_TRUE(platform::MovePrivateFile(from, to)) << "over a plain file";
    EXPECT_EQ(ReadFile(to), "newer");
    EXPECT_EQ(platform::ListFolderFiles(place.folder + "\\"), std::vector<std::string>{"tavu_s1.tmp"});

    WriteFile(from, "stays");
    const HANDLE holder = HoldUndeletable(to);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform::MovePrivateFile(from, to)) << "over a file that cannot be deleted";
    ::CloseHandle(holder);
    EXPECT_EQ(ReadFile(to), "newer");
    EXPECT_EQ(ReadFile(from), "stays");
    ASSERT_TRUE(::DeleteFileA(to.c_str()));

    for (const std::string& inTheWay : {to, to + ".partial"}) {
      testing_support::MakeFolders(inTheWay);
      const bool copied = place.folder == other;
      EXPECT_EQ(platform::MovePrivateFile(from, to), !copied && inTheWay != to) << inTheWay;
      if (inTheWay == to || copied) {
        EXPECT_EQ(ReadFile(from), "stays");
        EXPECT_TRUE(::GetFileAttributesA(inTheWay.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_TRUE(platform::ListFolderFiles(place.folder + "\\").empty()) << "something was left";
      } else {
        ASSERT_TRUE(::MoveFileA(to.c_str(), from.c_str()));
      }
      ASSERT_TRUE(::RemoveDirectoryA(inTheWay.c_str()));
    }
    ASSERT_TRUE(::DeleteFileA(from.c_str()));
  }
  if (!volume.mounted()) GTEST_SKIP() << "no other volume could be mounted: only the same volume was tried";
}

TEST(PrivateFilesWin32, MoveTakesNoFolderAndNothingAbsent) {
  TempFolder tmp;
  const std::string folder = tmp / "tavu_s1.tmp";
  testing_support::MakeFolders(folder);
  EXPECT_FALSE(platform::MovePrivateFile(folder, tmp / "moved"));
  EXPECT_TRUE(Exists(folder));
  EXPECT_FALSE(Exists(tmp / "moved"));
  EXPECT_FALSE(platform::MovePrivateFile(tmp / "absent", tmp / "moved"));
  EXPECT_FALSE(Exists(tmp / "moved"));
}

}  // namespace
