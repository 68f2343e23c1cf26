// Items of solid archives served through the solid cache, as a host walking
// the pictures of an archive gets them: every item byte for byte from each
// tier, the disk tier shared by a later process, and the faults a user's
// machine has in store (a rewritten archive, a damaged index, a cut cache
// file, a folder that cannot hold the cache), none of which may give a
// wrong byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/abi.h"
#include "platform/crc32.h"
#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tools/plugin_api.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kItems = 24;

std::map<std::string, std::string> Pictures(unsigned seed, std::size_t size = 40 * 1024, int count = kItems) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i)
    files["pic" + std::to_string(100 + i) + ".png"] = NoiseBytes(size + i * 13, seed * 1000 + i);
  return files;
}

std::string WalkSummary(int items) { return "crc ok " + std::to_string(items) + ", mismatched 0, unchecked 0, failed 0"; }

// This process as the host, through the exports of a copy of the module
// under another file name (so that it reads its own settings beside it,
// whatever this process's user has), on the module folder's cache.
class InProcessHost {
 public:
  explicit InProcessHost(const ModuleFolder& module) : file_(module.folder() / "module/tavu_inproc.spi") {
    fs::copy_file(fs::u8path(module.module()), fs::u8path(file_));
    fs::copy_file(fs::u8path(module.module() + ".ini"), fs::u8path(file_ + ".ini"));
    EXPECT_TRUE(plugin_.Load(file_.c_str()));
  }
  ~InProcessHost() {
    plugin_ = host::Plugin();
    // Windows keeps the module's file while its last thread (the one that
    // closes idle archives) ends.
    std::error_code busy;
    for (int i = 0; i < 100 && fs::exists(fs::u8path(file_)) && !fs::remove(fs::u8path(file_), busy); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Item `position` in memory, checked against its record's CRC.
  bool GetNarrow(const std::string& archive, int position) {
    bool good = false;
    ForEachRecord<plugin::fileInfo>(archive, [&](const plugin::fileInfo& r) {
      if (static_cast<int>(r.position) == position) good = Get(archive, r);
    });
    return good;
  }
  // Every item in turn; how many came right.
  int WalkNarrow(const std::string& archive) { return Walk<plugin::fileInfo>(archive); }
  int WalkWide(const std::u16string& archive) { return Walk<plugin::fileInfoW>(archive); }

 private:
  int ListOf(const std::string& a, plugin::HLOCAL* l) { return plugin_.getArchiveInfo(a.c_str(), 0, 0, l); }
  int ListOf(const std::u16string& a, plugin::HLOCAL* l) { return plugin_.getArchiveInfoW(a.c_str(), 0, 0, l); }
  int FileOf(const std::string& a, HostULong at, plugin::HLOCAL* b) {
    return plugin_.getFile(a.c_str(), static_cast<HostLong>(at), b, 0x100, nullptr, 0);
  }
  int FileOf(const std::u16string& a, HostULong at, plugin::HLOCAL* b) {
    return plugin_.getFileW(a.c_str(), static_cast<HostLong>(at), b, 0x100, nullptr, 0);
  }

  template <class Record, class Name, class Each>
  void ForEachRecord(const Name& archive, Each each) {
    plugin::HLOCAL listing = nullptr;
    ASSERT_EQ(ListOf(archive, &listing), 0);
    for (auto* r = static_cast<const Record*>(listing); r->method[0] != 0; ++r) each(*r);
    platform::LocalRelease(listing);
  }
  template <class Record, class Name>
  bool Get(const Name& archive, const Record& record) {
    plugin::HLOCAL block = nullptr;
    if (FileOf(archive, record.position, &block) != 0) return false;
    const bool right = platform::Crc32(block, record.filesize) == record.crc;
    platform::LocalRelease(block);
    return right;
  }
  template <class Record, class Name>
  int Walk(const Name& archive) {
    int right = 0;
    ForEachRecord<Record>(archive, [&](const Record& r) { right += Get(archive, r) ? 1 : 0; });
    return right;
  }

  std::string file_;
  host::Plugin plugin_;
};

class SolidCache : public testing::Test {
 protected:
  void SetUp() override { MakeSolid(archive_, 1); }

  void MakeSolid(const std::string& path, unsigned seed, std::size_t size = 40 * 1024, bool stored = false) {
    const std::string source = tmp_ / ("src" + std::to_string(seed));
    std::vector<std::string> switches = {"-ms=on", "-mx=1"};
    // Stored with a plain header: archives of equal items have equal sizes.
    if (stored) switches = {"-ms=on", "-mx=0", "-mhc=off"};
    MakeArchive(path, source, Pictures(seed, size), switches);
    fs::remove_all(fs::u8path(source));
  }

  // Every item is served and matches its record's CRC.
  void ExpectWalkServesEverything(const ModuleFolder& module, const std::string& archive, int items = kItems) {
    const ToolResult r = module.Host("walk", {archive});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(WalkSummary(items)), std::string::npos) << r.out << r.err;
  }

  TempFolder tmp_;
  std::string archive_ = tmp_ / "solid.7z";
};

TEST_F(SolidCache, EveryItemFromEachTier) {
  // The memory tier; the disk tier alone; and a memory tier so small that
  // whole entries spill to disk while the archive is decoded.
  for (const char* settings : {"memory=100\n", "memory=0\n", "memory=1\npurge_memory=1\n"}) {
    SCOPED_TRACE(settings);
    ModuleFolder module(settings);
    const ToolResult r = module.Host("walk", {archive_, "--times", "2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("round 2"), std::string::npos) << r.out;
    const std::string summary = WalkSummary(kItems);
    const auto first = r.out.find(summary);
    ASSERT_NE(first, std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find(summary, first + 1), std::string::npos) << r.out;
  }
}

TEST_F(SolidCache, DiskTierServesALaterProcessWithoutDecodingAgain) {
  ModuleFolder module("memory=0\n");
  ExpectWalkServesEverything(module, archive_);
  const std::vector<std::string> files = module.CacheFiles();
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kItems));
  std::map<std::string, fs::file_time_type> written;
  for (const std::string& name : files) written[name] = fs::last_write_time(fs::u8path(module.cache() + "/" + name));

  ExpectWalkServesEverything(module, archive_);
  EXPECT_EQ(module.CacheFiles(), files);
  for (const std::string& name : files)
    EXPECT_EQ(fs::last_write_time(fs::u8path(module.cache() + "/" + name)), written[name]) << name;
}

TEST_F(SolidCache, FileModeWritesTheItem) {
  ModuleFolder module("memory=0\n");
  const auto pictures = Pictures(1);
  MakeFolders(tmp_ / "out");
  for (const int position : {5, 0, 23}) {
    const ToolResult r = module.Host("get", {archive_, std::to_string(position), tmp_ / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  for (const char* name : {"pic105.png", "pic100.png", "pic123.png"})
    EXPECT_TRUE(ReadFile(tmp_ / ("out/" + std::string(name))) == pictures.at(name)) << name;
  EXPECT_EQ(module.CacheFiles().size(), static_cast<std::size_t>(kItems));
}

TEST_F(SolidCache, FolderThatCannotTakeTheFileStartsNoDecode) {
  ModuleFolder module("memory=0\n");
  const ToolResult r = module.Host("get", {archive_, "3", tmp_ / "missing"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("failed: 9"), std::string::npos) << r.err;
  EXPECT_TRUE(module.CacheFiles().empty());
}

TEST_F(SolidCache, SwitchedOffTheCacheIsNotTouched) {
  ModuleFolder module("memory=0\nsolid7z=0\n");
  ExpectWalkServesEverything(module, archive_);
  EXPECT_TRUE(module.CacheFiles().empty());
}

TEST_F(SolidCache, RewrittenArchiveNeverGetsTheOldItems) {
  ModuleFolder module("memory=0\n");
  ExpectWalkServesEverything(module, archive_);
  // Other pictures under the same name, once of another size and once of
  // the same size (stored, so that the sizes match) with another time.
  fs::remove(fs::u8path(archive_));
  MakeSolid(archive_, 2, 41 * 1024, true);
  ExpectWalkServesEverything(module, archive_);
  const auto sizeBefore = fs::file_size(fs::u8path(archive_));
  fs::remove(fs::u8path(archive_));
  MakeSolid(archive_, 3, 41 * 1024, true);
  ASSERT_EQ(fs::file_size(fs::u8path(archive_)), sizeBefore);
  fs::last_write_time(fs::u8path(archive_), fs::last_write_time(fs::u8path(archive_)) + std::chrono::seconds(10));
  ExpectWalkServesEverything(module, archive_);
}

TEST_F(SolidCache, DamagedIndexOrCacheFilesAreDecodedAgain) {
  ModuleFolder module("memory=0\n");
  ExpectWalkServesEverything(module, archive_);
  // A cache file cut short, and one gone.
  std::vector<std::string> files = module.CacheFiles();
  ASSERT_GE(files.size(), 2u);
  fs::resize_file(fs::u8path(module.cache() + "/" + files[3]), 100);
  fs::remove(fs::u8path(module.cache() + "/" + files[7]));
  ExpectWalkServesEverything(module, archive_);
  // An index that is no database at all: emptied in place and made afresh.
  // (How much of the archive it holds after the walk depends on whether
  // the run was done when the host ended: its requests may have been
  // served by decodes of their own.)
  WriteFile(module.cache() + "/tavu_s.db", std::string(8192, 'x'));
  ExpectWalkServesEverything(module, archive_);
  EXPECT_EQ(ReadFile(module.cache() + "/tavu_s.db").substr(0, 16), std::string("SQLite format 3\0", 16));
  ExpectWalkServesEverything(module, archive_);
}

// The index damaged under a running host, the ways a user's machine damages
// it (a file cut short or overwritten, a table gone): between two walks of
// one process, and in the middle of a walk while its run stores. Every item
// comes right, and the first statement that meets the damage has the index
// emptied in place and made afresh by the host, which decodes into it
// again: no cache file of the old index is left, the new one holds one
// entry per item, and a later process is served from it.
struct IndexDamage {
  const char* name;
  void (*damage)(const std::string& index);
};

void PrintTo(const IndexDamage& damage, std::ostream* out) { *out << damage.name; }

void DropEntryTable(const std::string& index) {
  const ToolResult r = RunTool({"/usr/bin/sqlite3", ToolPath(index), "DROP TABLE entry;"});
  ASSERT_EQ(r.status, 0) << r.err;
}

const IndexDamage kIndexDamages[] = {
    {"TruncatedToNothing", [](const std::string& index) { fs::resize_file(fs::u8path(index), 0); }},
    {"TruncatedToOnePage", [](const std::string& index) { fs::resize_file(fs::u8path(index), 4096); }},
    {"RandomBytes",
     [](const std::string& index) {
       std::fstream file(fs::u8path(index), std::ios::in | std::ios::out | std::ios::binary);
       file << NoiseBytes(static_cast<std::size_t>(fs::file_size(fs::u8path(index))), 7);
       ASSERT_TRUE(file.good());
     }},
    {"TableDropped", DropEntryTable},
};

class IndexDamagedWhileRunning : public SolidCache, public testing::WithParamInterface<IndexDamage> {
 protected:
  using FileTimes = std::map<std::string, fs::file_time_type>;

  void SetUp() override {
    SolidCache::SetUp();
    if (GetParam().damage == DropEntryTable && !fs::exists("/usr/bin/sqlite3"))
      GTEST_SKIP() << "no /usr/bin/sqlite3 to drop a table with";
    // Wine's file locks are not the ones a Unix sqlite3 takes: its drop is
    // not a change a Windows machine would make under the module.
    if (GetParam().damage == DropEntryTable && kTargetWindows) GTEST_SKIP() << "a Unix sqlite3 beside Wine";
  }

  // The cache files there are dated an hour back first (file times may
  // count whole seconds), so that those written afterwards tell themselves
  // apart.
  void Damage(const ModuleFolder& module) {
    const fs::file_time_type now = fs::file_time_type::clock::now();
    for (const std::string& name : module.CacheFiles())
      fs::last_write_time(fs::u8path(module.cache() + "/" + name), now - std::chrono::hours(1));
    damagedAt_ = now - std::chrono::minutes(30);
    GetParam().damage(module.cache() + "/tavu_s.db");
  }

  FileTimes CacheFileTimes(const ModuleFolder& module) {
    FileTimes times;
    for (const std::string& name : module.CacheFiles())
      times[name] = fs::last_write_time(fs::u8path(module.cache() + "/" + name));
    return times;
  }

  // Every cache file was written since the damage, they are `archive`'s
  // entries and nothing else, and a later process is served from them,
  // writing nothing.
  void ExpectMadeAfresh(const ModuleFolder& module, const std::string& archive) {
    const FileTimes written = CacheFileTimes(module);
    EXPECT_EQ(written.size(), static_cast<std::size_t>(kItems));
    const auto old = std::count_if(written.begin(), written.end(), [&](const auto& f) { return f.second < damagedAt_; });
    EXPECT_EQ(old, 0) << "cache files from before the damage";
    ExpectWalkServesEverything(module, archive);
    EXPECT_TRUE(CacheFileTimes(module) == written) << "the later process wrote the cache anew";
  }

  std::string second_ = tmp_ / "second.7z";
  fs::file_time_type damagedAt_;
};

// The walk after the damage is of an archive the host has not read before,
// so that it asks the index (what the host stored or read it finds again
// without the index).
TEST_P(IndexDamagedWhileRunning, BetweenTwoWalks) {
  ModuleFolder module("memory=0\n");
  MakeSolid(second_, 2);
  {
    InProcessHost host(module);
    EXPECT_EQ(host.WalkNarrow(archive_), kItems);
    Damage(module);
    EXPECT_EQ(host.WalkNarrow(second_), kItems);
    EXPECT_EQ(host.WalkNarrow(second_), kItems);
  }
  ExpectMadeAfresh(module, second_);
}

// Where the run still stores at the damage, it meets it first; else the
// walk of the next archive does. The first archive is walked again in the
// same process, which decodes what the index lost of it. A run in the
// middle of its writes may also meet no damage at all: it writes the index
// back whole from what it holds (seen under Wine, and on Linux under load).
// Either way every item comes, and a later process is served the second
// archive from the index as it is, writing nothing.
TEST_P(IndexDamagedWhileRunning, InTheMiddleOfAWalk) {
  ModuleFolder module("memory=0\n");
  MakeSolid(second_, 2);
  {
    InProcessHost host(module);
    for (int position = 0; position < kItems; ++position) {
      if (position == kItems / 3) Damage(module);
      EXPECT_TRUE(host.GetNarrow(archive_, position)) << position;
    }
    EXPECT_EQ(host.WalkNarrow(archive_), kItems);
    EXPECT_EQ(host.WalkNarrow(second_), kItems);
    EXPECT_EQ(host.WalkNarrow(second_), kItems);
  }
  ExpectWalkServesEverything(module, archive_);
  const FileTimes written = CacheFileTimes(module);
  ExpectWalkServesEverything(module, second_);
  EXPECT_TRUE(CacheFileTimes(module) == written) << "the later process wrote the cache anew";
}

INSTANTIATE_TEST_SUITE_P(SolidCache, IndexDamagedWhileRunning, testing::ValuesIn(kIndexDamages),
                         [](const testing::TestParamInfo<IndexDamage>& info) { return std::string(info.param.name); });

TEST_F(SolidCache, FolderThatCannotHoldTheCacheStillServes) {
  WriteFile(tmp_ / "a-file", "x");
  for (const char* memory : {"memory=0\n", "memory=100\n"}) {
    SCOPED_TRACE(memory);
    ModuleFolder module;
    module.WriteSettings(std::string(memory) + "folder=" + (tmp_ / "a-file/cache") + "\n", false);
    ExpectWalkServesEverything(module, archive_);
  }
}

TEST_F(SolidCache, EncryptedArchiveWithoutItsPasswordFailsCleanly) {
  // No one can answer the password question here: the answer is Skip
  // Archive, every item fails, and nothing of the run stays in the cache.
  // A few items: every request asks anew (and, on Windows, shows a dialog).
  constexpr int kLocked = 3;
  const std::string encrypted = tmp_ / "locked.7z";
  MakeArchive(encrypted, tmp_ / "srcp", Pictures(4, 4096, kLocked), {"-ms=on", "-psecret"});
  ModuleFolder module("memory=0\n");
  for (int round = 0; round < 2; ++round) {
    const ToolResult r = module.Host("walk", {encrypted});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("crc ok 0, mismatched 0, unchecked 0, failed " + std::to_string(kLocked)), std::string::npos)
        << r.out << r.err;
    EXPECT_TRUE(module.CacheFiles().empty());
  }
}

// A host that prefers the wide exports walks through the cache too, and
// shares its entries with a narrow walk of the same file; archives whose
// names the ANSI code page cannot hold (Windows: these are "___.7z" in its
// code page) each keep their own, though they are alike in bytes and time.
TEST_F(SolidCache, WideWalksGoThroughTheCacheUnderNamesOfTheirOwn) {
  ModuleFolder module("memory=0\n");
  const ToolResult wide = module.Host("walk", {"--wide", archive_});
  EXPECT_EQ(wide.status, 0) << wide.out << wide.err;
  EXPECT_NE(wide.out.find(WalkSummary(kItems)), std::string::npos) << wide.out << wide.err;
  const std::vector<std::string> files = module.CacheFiles();
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kItems));
  ExpectWalkServesEverything(module, archive_);
  EXPECT_EQ(module.CacheFiles(), files);

  // Two files alike to the byte and the second: only their names tell them
  // apart, and the cache must keep an entry of each.
  const std::vector<std::string> names = {tmp_ / "\u0436\u0443\u043a.7z", tmp_ / "\u0437\u0443\u043a.7z"};
  MakeSolid(tmp_ / "other.7z", 11);
  fs::rename(fs::u8path(tmp_ / "other.7z"), fs::u8path(names[0]));
  fs::copy_file(fs::u8path(names[0]), fs::u8path(names[1]));
  fs::last_write_time(fs::u8path(names[1]), fs::last_write_time(fs::u8path(names[0])));
  {
    InProcessHost host(module);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_EQ(host.WalkWide(Wide(name)), kItems);
    }
  }
  EXPECT_EQ(module.CacheFiles().size(), static_cast<std::size_t>(3 * kItems));
}

// A viewer that jumps to the last picture of an archive of several solid
// blocks first, then walks it: every item right, each decoded once.
TEST_F(SolidCache, AJumpIntoALaterBlockThenAWalk) {
  ModuleFolder module("memory=0\n");
  const std::string blocks = tmp_ / "blocks.7z";
  MakeArchive(blocks, tmp_ / "src-blocks", Pictures(21), {"-ms=4f", "-mx=1"});
  {
    InProcessHost host(module);
    EXPECT_TRUE(host.GetNarrow(blocks, kItems - 1));
    EXPECT_EQ(host.WalkNarrow(blocks), kItems);
  }
  EXPECT_EQ(module.CacheFiles().size(), static_cast<std::size_t>(kItems));
}

// A viewer opened again: with the default settings (the memory tier on),
// what the first host held in memory is on disk once it has ended, and the
// next host finds every item there.
TEST_F(SolidCache, AViewerOpenedAgainFindsTheArchiveOnDisk) {
  // A Windows process that ends stops the module's threads before the
  // module hears of it: what reaches the disk there is what the host's
  // time after its walk allowed.
  if (kTargetWindows) GTEST_SKIP() << "a host that ends at once stops the copy on Windows";
  ModuleFolder module;
  ExpectWalkServesEverything(module, archive_);
  const std::vector<std::string> files = module.CacheFiles();
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kItems));
  ExpectWalkServesEverything(module, archive_);
  EXPECT_EQ(module.CacheFiles(), files);
}

}  // namespace
