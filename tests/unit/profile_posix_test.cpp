// The permissions of the files the Linux profile writer makes, and that it
// never touches the process's umask, which the host's other threads share.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/profile.h"
#include "tests/support/temp_folder.h"

namespace {

std::atomic<int> umaskCalls{0};

mode_t SetUmask(mode_t mask) { return static_cast<mode_t>(::syscall(SYS_umask, mask)); }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace

// Every umask call of the program comes here first and is counted.
extern "C" mode_t umask(mode_t mask) {
  ++umaskCalls;
  return SetUmask(mask);
}

namespace {

using testing_support::TempFolder;
using testing_support::WriteFile;

class ProfilePermissions : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetUmask(027); }
  void TearDown() override { SetUmask(previous_); }
  mode_t previous_ = 022;
  TempFolder folder_;
};

TEST_F(ProfilePermissions, NewFileGetsTheUmaskWithoutTheUmaskBeingChanged) {
  const std::string path = folder_ / "new.ini";
  const int before = umaskCalls.load();
  ASSERT_TRUE(platform::WriteProfileValue("tavu_s", "memory", "5", path));
  EXPECT_EQ(umaskCalls.load(), before);
  EXPECT_EQ(ModeOf(path), 0640u);
}

TEST_F(ProfilePermissions, ReplacedFileKeepsItsPermissionsAndLeavesNoScratchFile) {
  const std::string path = folder_ / "old.ini";
  for (const mode_t mode : {mode_t{0604}, mode_t{0666}, mode_t{0600}}) {
    SCOPED_TRACE(mode);
    WriteFile(path, "[tavu_s]\nmemory=1\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(platform::WriteProfileValue("tavu_s", "memory", "2", path));
    EXPECT_EQ(ModeOf(path), mode);
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
