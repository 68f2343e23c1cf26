// A cache folder that other users may write (mode 1777, as a folder in a
// shared place is, owned by the test's user), set in the settings: what
// another user puts where the index's journal goes, before or between the
// walks of the test's user, is never read, written, rolled into the index or
// waited on. Every walk gets every item right all the same. Needs root, to
// be another user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/other_user_posix.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kItems = 12;
constexpr char kJournal[] = "tavu_s.db-journal";

// SQLite's rollback journal, as SQLite reads it back: a header sector, then
// records of a page number, the page's bytes and a checksum. Rolled back, it
// puts those pages into the database file.
std::string HotJournal(const std::string& pages, std::uint32_t pageSize, const std::vector<std::uint32_t>& changed) {
  constexpr std::uint32_t kSector = 512;
  constexpr std::uint32_t kNonce = 0x5EED;
  const auto put32 = [](std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
  };
  std::string journal("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  put32(journal, static_cast<std::uint32_t>(changed.size()));
  put32(journal, kNonce);
  put32(journal, static_cast<std::uint32_t>(pages.size() / pageSize));
  put32(journal, kSector);
  put32(journal, pageSize);
  journal.resize(kSector, '\0');
  for (const std::uint32_t page : changed) {
    const std::string data = pages.substr(static_cast<std::size_t>(page - 1) * pageSize, pageSize);
    put32(journal, page);
    journal += data;
    std::uint32_t sum = kNonce;
    for (std::int64_t i = static_cast<std::int64_t>(pageSize) - 200; i > 0; i -= 200)
      sum += static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
    put32(journal, sum);
  }
  return journal;
}

// The pages of `changed` that differ from `original` (same page size).
std::vector<std::uint32_t> PagesThatDiffer(const std::string& original, const std::string& changed,
                                           std::uint32_t pageSize) {
  std::vector<std::uint32_t> pages;
  for (std::size_t at = 0; at < changed.size(); at += pageSize)
    if (original.compare(at, pageSize, changed, at, pageSize) != 0)
      pages.push_back(static_cast<std::uint32_t>(at / pageSize + 1));
  return pages;
}

class SharedCacheFolder : public testing::Test {
 protected:
  void SetUp() override {
    if (!CanBecomeOtherUser()) GTEST_SKIP() << "needs root, to be another user";
    std::map<std::string, std::string> files;
    for (int i = 0; i < kItems; ++i) files["pic" + std::to_string(10 + i) + ".bin"] = NoiseBytes(64 * 1024, i + 40);
    MakeArchive(archive_, tmp_ / "src", files, {"-ms=on", "-mx=1", "-mmt=1"});
    fs::remove_all(tmp_ / "src");
    ASSERT_EQ(::chmod(module_.cache().c_str(), 01777), 0);
  }

  // The walk of the test's user, stopped after 60 s: one that waits on
  // something planted never ends by itself.
  ToolResult Walk() const {
    std::vector<std::string> argv = module_.HostArgv("walk", {archive_});
    argv.insert(argv.begin(), {"/usr/bin/timeout", "60"});
    return RunTool(argv, {"XDG_CONFIG_HOME=" + (module_.folder() / "config")});
  }
  void ExpectEveryItem(const ToolResult& r) const {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("crc ok " + std::to_string(kItems) + ", mismatched 0"), std::string::npos) << r.out << r.err;
  }
  std::string Journal() const { return module_.cache() + "/" + kJournal; }
  // The folder, for the other user's openat: it cannot reach it by name.
  int OpenFolder() const { return ::open(module_.cache().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

  TempFolder tmp_;
  std::string archive_ = tmp_ / "shots.7z";
  ModuleFolder module_{"memory=0\n"};
};

// What the other user's process makes at the journal's name (and keeps
// open while it lives).
struct Plant {
  const char* name;
  bool fifo;
};

class PlantedJournal : public SharedCacheFolder, public testing::WithParamInterface<Plant> {};

// Planted where the journal was (removed by hand between two walks, as the
// README allows with no host running): an empty file the other user may
// read and write (to read what the victim's transactions put there), or a
// FIFO (SQLite's check for a journal left behind opens it for reading,
// which would wait for a writer for good).
TEST_P(PlantedJournal, IsNeverUsed) {
  ExpectEveryItem(Walk());
  fs::remove(Journal());
  const int folder = OpenFolder();
  ASSERT_GE(folder, 0);
  const bool fifo = GetParam().fifo;
  OtherUserProcess plant([folder, fifo] {
    if (fifo) return ::mkfifoat(folder, kJournal, 0666) == 0;
    const int fd = ::openat(folder, kJournal, O_RDWR | O_CREAT | O_EXCL, 0666);
    return fd >= 0 && ::fchmod(fd, 0666) == 0;  // kept open while the process lives
  });
  ::close(folder);
  ASSERT_TRUE(plant.done());
  // A new cache file now and then: the index is written to, not only read.
  fs::remove(module_.cache() + "/" + module_.CacheFiles().front());
  for (int walk = 0; walk < 2; ++walk) ExpectEveryItem(Walk());
  struct stat status {};
  ASSERT_EQ(::lstat(Journal().c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kOtherUser);
  if (!fifo) EXPECT_EQ(status.st_size, 0) << "the victim's transactions were written where the other user reads";
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedJournal, testing::Values(Plant{"EmptyAndOpen", false}, Plant{"Fifo", true}),
                         [](const testing::TestParamInfo<Plant>& info) { return std::string(info.param.name); });

// Between two walks, the journal gone (removed by hand, as the README
// allows with no host running), the other user puts a journal of its own
// there that SQLite would take for one a killed host left behind: its pages
// are those of the index with two items' rows swapped, so that each would
// be served the other's bytes. The next walk must not roll it into the
// index: the index stays byte for byte as the first walk left it.
TEST_F(SharedCacheFolder, ForgedJournalIsNeverRolledIntoTheIndex) {
  if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program to forge the journal";
  ExpectEveryItem(Walk());
  const std::string index = module_.cache() + "/tavu_s.db";
  const std::string before = ReadFile(index);
  ASSERT_FALSE(before.empty());
  fs::remove(Journal());

  const std::string copy = tmp_ / "copy.db";
  fs::copy_file(index, copy);
  ASSERT_EQ(RunTool({"/usr/bin/sqlite3", copy,
                     "UPDATE entry SET idx = -1 WHERE idx = 0; UPDATE entry SET idx = 0 WHERE idx = 1; "
                     "UPDATE entry SET idx = 1 WHERE idx = -1;"})
                .status,
            0);
  const std::string swapped = ReadFile(copy);
  const std::uint32_t pageSize = (static_cast<unsigned char>(before[16]) << 8) | static_cast<unsigned char>(before[17]);
  ASSERT_EQ(swapped.size(), before.size());
  const std::vector<std::uint32_t> changed = PagesThatDiffer(before, swapped, pageSize);
  ASSERT_FALSE(changed.empty());
  const std::string journal = HotJournal(swapped, pageSize, changed);

  const int folder = OpenFolder();
  ASSERT_GE(folder, 0);
  OtherUserProcess plant([folder, &journal] {
    const int fd = ::openat(folder, kJournal, O_WRONLY | O_CREAT | O_EXCL, 0666);
    return fd >= 0 && ::write(fd, journal.data(), journal.size()) == static_cast<ssize_t>(journal.size()) &&
           ::close(fd) == 0;
  });
  ::close(folder);
  ASSERT_TRUE(plant.done());

  ExpectEveryItem(Walk());
  EXPECT_TRUE(ReadFile(index) == before) << "the other user's journal was rolled into the index";
  EXPECT_EQ(ReadFile(Journal()), journal);
}

}  // namespace
