// The cache's private files on Windows: a name already taken is never
// written into (a file is made anew, or nothing when it cannot be deleted),
// and appending goes on only from the size the caller knows.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/mapped_file.h"
#include "platform/private_files.h"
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

}  // namespace
