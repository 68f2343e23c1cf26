// The cache's private files on Linux against what can stand in a file's
// place in the cache folder: a link, a FIFO, a folder, another user's file.
// None of them may be written into, waited on or followed, and what this
// module makes nobody else may open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/mapped_file.h"
#include "platform/private_files.h"
#include "tests/support/mounted_tmpfs_posix.h"
#include "tests/support/other_user_posix.h"
#include "tests/support/temp_folder.h"

using testing_support::MakeFolders;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;
using namespace std::chrono_literals;

namespace {

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) status.st_ino = 0;
  return status;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0 || StatusOf(path).st_ino != 0; }

// Runs `call` on a thread of its own and gives its answer, or nothing when it
// has not answered within `limit` (a call stuck on a FIFO). The thread then
// stays behind, detached, so that the test fails instead of hanging.
template <class T>
std::optional<T> AnswerWithin(std::chrono::milliseconds limit, std::function<T()> call) {
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> future = answer->get_future();
  std::thread([answer, call] { answer->set_value(call()); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// What a call made of a FILE* comes to: whether it gave one (closed here).
bool GaveFile(std::FILE* file) {
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

bool WriteAndClose(std::FILE* file, const std::string& bytes) {
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// The things another process may put where a private file is to be; each
// leaves `target` (what a link points to) with the text "target" when it
// makes one.
struct Intruder {
  const char* what;
  std::function<void(const std::string& path, const std::string& target)> make;
};

const Intruder kIntruders[] = {
    {"a link to a file of ours",
     [](const std::string& path, const std::string& target) {
       WriteFile(target, "target");
       ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
     }},
    {"a link to a missing file",
     [](const std::string& path, const std::string& target) {
       ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
     }},
    {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    {"a folder", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
};

class PrivateFilesPosix : public ::testing::Test {
 protected:
  // Puts `intruder` in the place of path_, after clearing what the last
  // case left.
  void Make(const Intruder& intruder) {
    Clear();
    intruder.make(path_, target_);
  }
  void Clear() {
    ::unlink(path_.c_str());
    ::rmdir(path_.c_str());
    ::unlink(target_.c_str());
  }
  // The link's target is as it was: "target" when it existed, else absent.
  void ExpectTargetUntouched(bool existed) {
    if (existed) {
      EXPECT_EQ(ReadFile(target_), "target");
    } else {
      EXPECT_FALSE(Exists(target_)) << "created through the link";
    }
  }

  // A file of 4 bytes owned by the other user in path_'s place. False (and
  // the test is skipped) when this process cannot act as another user.
  bool MakeOtherUsersFile() {
    if (!testing_support::CanBecomeOtherUser()) return false;
    Clear();
    const int folder = testing_support::OpenFolderForOtherUser(tmp_.path());
    EXPECT_GE(folder, 0);
    testing_support::OtherUserProcess other([&] {
      const int fd = ::openat(folder, "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      return fd >= 0 && ::write(fd, "them", 4) == 4 && ::close(fd) == 0;
    });
    ::close(folder);
    EXPECT_TRUE(other.done());
    return StatusOf(path_).st_uid == testing_support::kOtherUser;
  }
  void ExpectOtherUsersFileUntouched(ino_t inode) {
    const struct stat status = StatusOf(path_);
    EXPECT_EQ(status.st_ino, inode) << "replaced";
    EXPECT_EQ(status.st_uid, testing_support::kOtherUser);
    EXPECT_EQ(ReadFile(path_), "them");
  }

  TempFolder tmp_;
  const std::string path_ = tmp_ / "file";
  const std::string target_ = tmp_ / "target";
};

// ---- CreatePrivateFile ----

TEST_F(PrivateFilesPosix, CreatedFileIsOnlyOursAndNotInherited) {
  const mode_t saved = ::umask(0);
  std::FILE* file = platform::CreatePrivateFile(path_);
  ::umask(saved);
  ASSERT_NE(file, nullptr);
  EXPECT_NE(::fcntl(::fileno(file), F_GETFD) & FD_CLOEXEC, 0) << "a started program would inherit it";
  ASSERT_TRUE(WriteAndClose(file, "bytes"));
  const struct stat status = StatusOf(path_);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(path_), "bytes");
}

// An old file of ours is made anew, not truncated: a reader that has the old
// one mapped keeps reading what it mapped.
TEST_F(PrivateFilesPosix, OwnFileIsReplacedByANewOne) {
  WriteFile(path_, "old bytes");
  const ino_t old = StatusOf(path_).st_ino;
  platform::MappedFile reader;
  ASSERT_TRUE(reader.Open(path_));

  ASSERT_TRUE(WriteAndClose(platform::CreatePrivateFile(path_), "new"));
  EXPECT_NE(StatusOf(path_).st_ino, old);
  EXPECT_EQ(ReadFile(path_), "new");
  EXPECT_EQ(StatusOf(path_).st_mode & 07777, 0600u);
  ASSERT_EQ(reader.size(), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.data()), reader.size()), "old bytes");
}

TEST_F(PrivateFilesPosix, CreateRefusesWhatStandsInThePlace) {
  for (const Intruder& intruder : kIntruders) {
    SCOPED_TRACE(intruder.what);
    Make(intruder);
    const bool targetExisted = Exists(target_);
    const struct stat before = StatusOf(path_);
    EXPECT_EQ(AnswerWithin<bool>(2s, [&] { return GaveFile(platform::CreatePrivateFile(path_)); }), false);
    EXPECT_EQ(StatusOf(path_).st_ino, before.st_ino) << "removed";
    ExpectTargetUntouched(targetExisted);
  }
}

TEST_F(PrivateFilesPosix, CreateLeavesAnotherUsersFileAlone) {
  if (!MakeOtherUsersFile()) GTEST_SKIP() << "only root can act as another user";
  const ino_t inode = StatusOf(path_).st_ino;
  EXPECT_EQ(platform::CreatePrivateFile(path_), nullptr);
  ExpectOtherUsersFileUntouched(inode);
}

// ---- OpenPrivateFileForAppend ----

TEST_F(PrivateFilesPosix, AppendGoesOnOnlyFromTheSizeExpected) {
  EXPECT_EQ(platform::OpenPrivateFileForAppend(path_, 0), nullptr) << "an absent file is not made";
  EXPECT_FALSE(Exists(path_));
  WriteFile(path_, "abc");
  for (const std::uint64_t wrong : {0u, 2u, 4u}) {
    EXPECT_EQ(platform::OpenPrivateFileForAppend(path_, wrong), nullptr) << wrong;
  }
  EXPECT_EQ(ReadFile(path_), "abc");
  std::FILE* file = platform::OpenPrivateFileForAppend(path_, 3);
  ASSERT_NE(file, nullptr);
  EXPECT_NE(::fcntl(::fileno(file), F_GETFD) & FD_CLOEXEC, 0);
  std::fseek(file, 0, SEEK_SET);  // appending writes at the end wherever the position is
  ASSERT_TRUE(WriteAndClose(file, "de"));
  EXPECT_EQ(ReadFile(path_), "abcde");
}

TEST_F(PrivateFilesPosix, AppendRefusesWhatStandsInThePlace) {
  for (const Intruder& intruder : kIntruders) {
    SCOPED_TRACE(intruder.what);
    Make(intruder);
    const bool targetExisted = Exists(target_);
    // 6: the size of the link's target, so that only the link itself counts.
    EXPECT_EQ(AnswerWithin<bool>(2s, [&] { return GaveFile(platform::OpenPrivateFileForAppend(path_, 6)); }), false);
    ExpectTargetUntouched(targetExisted);
  }
}

TEST_F(PrivateFilesPosix, AppendLeavesAnotherUsersFileAlone) {
  if (!MakeOtherUsersFile()) GTEST_SKIP() << "only root can act as another user";
  const ino_t inode = StatusOf(path_).st_ino;
  EXPECT_EQ(platform::OpenPrivateFileForAppend(path_, 4), nullptr);
  ExpectOtherUsersFileUntouched(inode);
}

// ---- EnsurePrivateFile ----

TEST_F(PrivateFilesPosix, EnsureMakesAnEmptyPrivateFileOrKeepsOurs) {
  const mode_t saved = ::umask(0);
  const bool made = platform::EnsurePrivateFile(path_);
  ::umask(saved);
  ASSERT_TRUE(made);
  EXPECT_EQ(StatusOf(path_).st_mode & 07777, 0600u);
  EXPECT_EQ(StatusOf(path_).st_size, 0);

  WriteFile(path_, "database");
  const ino_t inode = StatusOf(path_).st_ino;
  EXPECT_TRUE(platform::EnsurePrivateFile(path_));
  EXPECT_EQ(StatusOf(path_).st_ino, inode);
  EXPECT_EQ(ReadFile(path_), "database");
}

TEST_F(PrivateFilesPosix, EnsureRefusesWhatStandsInThePlace) {
  for (const Intruder& intruder : kIntruders) {
    SCOPED_TRACE(intruder.what);
    Make(intruder);
    const bool targetExisted = Exists(target_);
    EXPECT_EQ(AnswerWithin<bool>(2s, [&] { return platform::EnsurePrivateFile(path_); }), false);
    ExpectTargetUntouched(targetExisted);
  }
  if (!MakeOtherUsersFile()) return;
  SCOPED_TRACE("another user's file");
  const ino_t inode = StatusOf(path_).st_ino;
  EXPECT_FALSE(platform::EnsurePrivateFile(path_));
  ExpectOtherUsersFileUntouched(inode);
}

// ---- MovePrivateFile ----

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(listing);
  }
  return names;
}

// A file in `path`'s place that another user owns (root makes it and gives
// it away; only the owner counts here).
void MakeOtherUsersFile(const std::string& path, const std::string&) {
  WriteFile(path, "them");
  ASSERT_EQ(::chown(path.c_str(), testing_support::kOtherUser, testing_support::kOtherUser), 0);
}

// Moves from one folder to another on the same file system, or, with the
// parameter set, onto a small tmpfs, where the file is copied. The source
// is a private file of ours holding "bytes"; `victim_` stands for a private
// file of ours elsewhere that a planted link names.
class MovePrivateFilePosix : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    MakeFolders(fromFolder_);
    MakeFolders(toFolder_);
    if (GetParam()) {
      volume_.emplace(toFolder_, "size=1m");
      if (!volume_->mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    ASSERT_TRUE(WriteAndClose(platform::CreatePrivateFile(from_), "bytes"));
  }

  std::optional<bool> Move() {
    return AnswerWithin<bool>(2s, [this] { return platform::MovePrivateFile(from_, to_); });
  }
  void ExpectSourceInPlace(ino_t inode) {
    EXPECT_EQ(StatusOf(from_).st_ino, inode);
    EXPECT_EQ(ReadFile(from_), "bytes");
  }
  // What a planted link names is as it was.
  void ExpectVictimUntouched(bool existed) {
    if (existed) {
      EXPECT_EQ(ReadFile(victim_), "target");
    } else {
      EXPECT_FALSE(Exists(victim_)) << "created through the link";
    }
  }
  void Clear(const std::string& path) {
    ::unlink(path.c_str());
    ::rmdir(path.c_str());
    ::unlink(victim_.c_str());
  }

  // The intruders of the other tests, and another user's file.
  static std::vector<Intruder> Planted() {
    std::vector<Intruder> planted(std::begin(kIntruders), std::end(kIntruders));
    planted.push_back({"another user's file", MakeOtherUsersFile});
    return planted;
  }

  TempFolder tmp_;
  const std::string fromFolder_ = tmp_ / "old";
  const std::string toFolder_ = tmp_ / "new";
  const std::string from_ = fromFolder_ + "/tavu_s0000000000000001.tmp";
  const std::string to_ = toFolder_ + "/tavu_s0000000000000001.tmp";
  const std::string victim_ = tmp_ / "victim";
  std::optional<testing_support::MountedTmpfs> volume_;  // unmounted before tmp_ goes
};

// Also over an old file of ours of the same name. A copy is private from
// its first byte whatever the source's mode and the umask; a rename keeps
// the file itself.
TEST_P(MovePrivateFilePosix, MovesOurFileAsAPrivateOne) {
  for (const bool oldOneThere : {false, true}) {
    SCOPED_TRACE(oldOneThere ? "over an old file of ours" : "to a free name");
    if (oldOneThere) {
      ASSERT_TRUE(WriteAndClose(platform::CreatePrivateFile(from_), "bytes"));
      WriteFile(to_, "old");
    }
    ASSERT_EQ(::chmod(from_.c_str(), 0644), 0);
    const ino_t inode = StatusOf(from_).st_ino;
    const mode_t saved = ::umask(0);
    const std::optional<bool> moved = Move();
    ::umask(saved);
    EXPECT_EQ(moved, true);
    EXPECT_FALSE(Exists(from_));
    EXPECT_EQ(ReadFile(to_), "bytes");
    const struct stat status = StatusOf(to_);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, ::geteuid());
    if (GetParam()) {
      EXPECT_EQ(status.st_mode & 07777, 0600u);
    } else {
      EXPECT_EQ(status.st_ino, inode);
    }
    EXPECT_EQ(NamesIn(toFolder_), std::set<std::string>{"tavu_s0000000000000001.tmp"});
  }
}

// A link, FIFO, folder or another user's file at the target stays as it
// was, and the source stays where it is.
TEST_P(MovePrivateFilePosix, LeavesWhatStandsAtTheTargetAlone) {
  if (!testing_support::CanBecomeOtherUser()) GTEST_SKIP() << "only root can give a file to another user";
  for (const Intruder& intruder : Planted()) {
    SCOPED_TRACE(intruder.what);
    Clear(to_);
    intruder.make(to_, victim_);
    const bool victimExisted = Exists(victim_);
    const struct stat before = StatusOf(to_);
    const ino_t source = StatusOf(from_).st_ino;
    EXPECT_EQ(Move(), false);
    ExpectSourceInPlace(source);
    const struct stat after = StatusOf(to_);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(ReadFile(to_), "them");
    }
    ExpectVictimUntouched(victimExisted);
    EXPECT_EQ(NamesIn(toFolder_), std::set<std::string>{"tavu_s0000000000000001.tmp"}) << "a partial copy stayed";
  }
}

// The copy's own name beside the target, taken by something planted: the
// copy is not made through it (a rename uses no such name and moves).
TEST_P(MovePrivateFilePosix, LeavesWhatStandsAtTheCopysNameAlone) {
  if (!testing_support::CanBecomeOtherUser()) GTEST_SKIP() << "only root can give a file to another user";
  const std::string partial = to_ + ".partial";
  for (const Intruder& intruder : Planted()) {
    SCOPED_TRACE(intruder.what);
    if (!Exists(from_)) {
      ASSERT_TRUE(WriteAndClose(platform::CreatePrivateFile(from_), "bytes"));
    }
    Clear(to_);
    Clear(partial);
    intruder.make(partial, victim_);
    const bool victimExisted = Exists(victim_);
    const struct stat before = StatusOf(partial);
    const ino_t source = StatusOf(from_).st_ino;
    EXPECT_EQ(Move(), !GetParam());
    if (GetParam()) {
      ExpectSourceInPlace(source);
      EXPECT_FALSE(Exists(to_));
    } else {
      EXPECT_EQ(ReadFile(to_), "bytes");
    }
    const struct stat after = StatusOf(partial);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(ReadFile(partial), "them");
    }
    ExpectVictimUntouched(victimExisted);
  }
}

// What moves is only a plain file of ours with no other name: a link (to a
// private file of ours elsewhere, whose bytes must not be copied out), a
// FIFO, a folder, another user's file or a second name of a file of ours
// stays where it is, and nothing is made at the target.
TEST_P(MovePrivateFilePosix, MovesOnlyOurOwnPlainFiles) {
  if (!testing_support::CanBecomeOtherUser()) GTEST_SKIP() << "only root can give a file to another user";
  std::vector<Intruder> sources = Planted();
  sources.push_back({"a second name of a file of ours", [](const std::string& path, const std::string& target) {
                       WriteFile(target, "target");
                       ASSERT_EQ(::link(target.c_str(), path.c_str()), 0);
                     }});
  for (const Intruder& intruder : sources) {
    SCOPED_TRACE(intruder.what);
    Clear(from_);
    intruder.make(from_, victim_);
    const bool victimExisted = Exists(victim_);
    const struct stat before = StatusOf(from_);
    EXPECT_EQ(Move(), false);
    EXPECT_EQ(StatusOf(from_).st_ino, before.st_ino) << "moved";
    EXPECT_TRUE(NamesIn(toFolder_).empty());
    ExpectVictimUntouched(victimExisted);
  }
}

INSTANTIATE_TEST_SUITE_P(SameOrAnotherFileSystem, MovePrivateFilePosix, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AnotherFileSystem" : "SameFileSystem";
                         });

// ---- MappedFile ----

TEST_F(PrivateFilesPosix, MappedFileFollowsNoLinkAndWaitsOnNoFifo) {
  for (const Intruder& intruder : kIntruders) {
    SCOPED_TRACE(intruder.what);
    Make(intruder);
    EXPECT_EQ(AnswerWithin<bool>(2s, [&] { return platform::MappedFile().Open(path_); }), false);
  }
}

// Only a caller that asks refuses another user's file: what the engine reads
// may be anyone's, a cache file only ours.
TEST_F(PrivateFilesPosix, MappedFileOfAnotherUserOnlyWhenAllowed) {
  if (!MakeOtherUsersFile()) GTEST_SKIP() << "only root can act as another user";
  platform::MappedFile file;
  EXPECT_FALSE(file.Open(path_, true));
  ASSERT_TRUE(file.Open(path_));
  EXPECT_EQ(file.size(), 4u);
  WriteFile(target_, "ours");
  EXPECT_TRUE(file.Open(target_, true));
}

// ---- DefaultCacheFolder ----

// Sets (or, given null, removes) an environment variable for one test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

mode_t ModeOf(const std::string& path) { return StatusOf(path).st_mode & 07777; }

// Made with the folders missing above it, usable by its owner whatever the
// umask (one of 0777 would leave a folder nobody can enter).
TEST(DefaultCacheFolder, HonoursAnAbsoluteXdgCacheHome) {
  TempFolder tmp;
  const std::string home = tmp / "home";
  WriteFile(home + "/.keep", "");
  ScopedVariable homeVariable("HOME", home.c_str());
  const std::string cacheHome = tmp / "xdg/deeper";
  {
    ScopedVariable xdg("XDG_CACHE_HOME", (cacheHome + "/").c_str());
    const mode_t saved = ::umask(0777);
    const std::string folder = platform::DefaultCacheFolder();
    ::umask(saved);
    EXPECT_EQ(folder, cacheHome + "/tavu_s/");
    EXPECT_TRUE(S_ISDIR(StatusOf(cacheHome + "/tavu_s").st_mode));
    for (const std::string& made : {tmp / "xdg", cacheHome, cacheHome + "/tavu_s"}) {
      EXPECT_EQ(ModeOf(made), 0700u) << made;
    }
  }
  // A relative one counts for nothing: the home folder's .cache is used.
  for (const char* ignored : {"relative/cache", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(ignored == nullptr ? "(unset)" : ignored);
    ScopedVariable xdg("XDG_CACHE_HOME", ignored);
    EXPECT_EQ(platform::DefaultCacheFolder(), home + "/.cache/tavu_s/");
    EXPECT_EQ(ModeOf(home + "/.cache/tavu_s"), 0700u);
  }
}

// A folder of ours is narrowed to 0700; a link in its place is not followed,
// and what it names keeps its mode.
TEST(DefaultCacheFolder, NarrowsOurFolderButNoLinkedOne) {
  TempFolder tmp;
  ScopedVariable xdg("XDG_CACHE_HOME", tmp.path().c_str());
  const std::string folder = tmp / "tavu_s";
  testing_support::MakeFolders(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  WriteFile(folder + "/tavu_s.db", "kept");
  EXPECT_EQ(platform::DefaultCacheFolder(), folder + "/");
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ReadFile(folder + "/tavu_s.db"), "kept");

  const std::string elsewhere = tmp / "elsewhere";
  ASSERT_EQ(::rename(folder.c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
  EXPECT_EQ(platform::DefaultCacheFolder(), folder + "/");
  EXPECT_EQ(ModeOf(elsewhere), 0755u);
}

}  // namespace
