// Archives kept open between requests, seen from outside on Linux: the file
// changed under a kept archive in the ways programs change files (also with
// its size and time put back), removed or renamed between and during
// requests, several host threads at once, the archive closed once idle, and
// the module unloaded while it keeps archives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/plugin_copy.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMemory = 0x100;
constexpr int kFileReadError = 6;

using Contents = std::map<std::string, std::string>;

std::vector<host::fileInfo> Listing(host::Plugin& plugin, const std::string& archive, int* code = nullptr) {
  host::HLOCAL block = nullptr;
  const int got = plugin.getArchiveInfo(archive.c_str(), 0, 0, &block);
  if (code != nullptr) *code = got;
  std::vector<host::fileInfo> all;
  for (auto* r = static_cast<const host::fileInfo*>(block); r != nullptr && r->method[0] != 0; ++r) all.push_back(*r);
  if (block != nullptr) platform::LocalRelease(block);
  return all;
}

const host::fileInfo& Named(const std::vector<host::fileInfo>& records, const std::string& name) {
  for (const host::fileInfo& r : records)
    if (name == r.filename) return r;
  throw std::runtime_error("no item " + name);
}

// The item in memory mode through GetFile; its bytes when the code is 0.
int Get(host::Plugin& plugin, const std::string& archive, const host::fileInfo& record, std::string* bytes) {
  host::HLOCAL block = nullptr;
  const int code = plugin.getFile(archive.c_str(), static_cast<std::int32_t>(record.position), &block, kMemory,
                                  nullptr, 0);
  bytes->clear();
  if (code == 0) {
    bytes->assign(static_cast<const char*>(block), record.filesize);
    platform::LocalRelease(block);
  }
  return code;
}

// How many descriptors of this process read `path` (deleted or not).
int OpenDescriptorsOf(const std::string& path) {
  const std::string wanted = fs::absolute(path).string();
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && (target == wanted || target == wanted + " (deleted)")) ++n;
  }
  return n;
}

Contents TwoItems(unsigned seed) {
  return {{"a.bin", NoiseBytes(6000, seed)}, {"b.bin", NoiseBytes(7000, seed + 1)}};
}

// A solid 7z whose size follows from its items' sizes alone: one block
// through a filter that keeps the size, stored, with a header not packed.
const std::vector<std::string> kSolidStored = {"-t7z", "-m0=BCJ", "-m1=Copy", "-ms=on", "-mhc=off"};

// Two archives of the same item names and sizes but other bytes, whose files
// have the same size (should the packing make them differ, other seeds are
// tried).
void MakeLookalikes(const TempFolder& tmp, const std::vector<std::string>& switches, const std::string& extension,
                    Contents* oldItems, Contents* newItems, std::string* oldFile, std::string* newFile) {
  *oldItems = TwoItems(10);
  *oldFile = tmp / ("old" + extension);
  MakeArchive(*oldFile, tmp / "old-src", *oldItems, switches);
  for (unsigned seed = 20; seed < 400; seed += 2) {
    *newItems = TwoItems(seed);
    *newFile = tmp / ("new" + std::to_string(seed) + extension);
    MakeArchive(*newFile, tmp / ("src" + std::to_string(seed)), *newItems, switches);
    if (fs::file_size(*newFile) == fs::file_size(*oldFile)) return;
    fs::remove(*newFile);
  }
  FAIL() << "no archive of the same size was made";
}

void CopyBytes(const std::string& from, const std::string& to) { WriteFile(to, ReadFile(from)); }

// Overwrites the file's bytes, keeping its inode (as an editor saving in
// place does).
void RewriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void SetWriteTime(const std::string& path, const timespec& time) {
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec WriteTime(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

}  // namespace

// The file under a kept archive changes; the module answers 6 for every
// record of the old listing (the file is no longer in the state they
// describe, even with its size and time put back), never the old file's
// bytes for the new file, nor the new file's bytes under a record that
// does not describe them; after a new listing it serves the new file. For the solid
// 7z the old bytes also sit in the solid cache under a key (path, time in
// seconds, size) that the restored file matches.
TEST(KeptArchive, ChangedFileIsNeverServedAsTheOld) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    const char* extension;
    bool inPlace;
  };
  const Case cases[] = {
      {"stored zip replaced", {"-tzip", "-mx=0"}, ".zip", false},
      {"stored zip rewritten in place", {"-tzip", "-mx=0"}, ".zip", true},
      {"solid 7z replaced", kSolidStored, ".7z", false},
      {"solid 7z rewritten in place", kSolidStored, ".7z", true},
  };
  host::Plugin& plugin = PluginUnderTest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    Contents oldItems, newItems;
    std::string oldFile, newFile;
    MakeLookalikes(tmp, c.switches, c.extension, &oldItems, &newItems, &oldFile, &newFile);
    if (HasFatalFailure()) return;
    const std::string archive = tmp / (std::string("walked") + c.extension);
    CopyBytes(oldFile, archive);

    std::string bytes;
    std::vector<host::fileInfo> records = Listing(plugin, archive);
    ASSERT_EQ(records.size(), 2u);
    for (const char* name : {"a.bin", "b.bin"}) {
      ASSERT_EQ(Get(plugin, archive, Named(records, name), &bytes), 0);
      ASSERT_TRUE(bytes == oldItems[name]);
    }

    const timespec before = WriteTime(archive);
    if (c.inPlace) {
      RewriteInPlace(archive, ReadFile(newFile));
    } else {
      CopyBytes(newFile, archive + ".part");
      fs::rename(archive + ".part", archive);
    }
    SetWriteTime(archive, before);
    ASSERT_EQ(fs::file_size(archive), fs::file_size(oldFile));

    for (const char* name : {"a.bin", "b.bin"}) {
      EXPECT_EQ(Get(plugin, archive, Named(records, name), &bytes), kFileReadError) << name;
    }
    records = Listing(plugin, archive);
    ASSERT_EQ(records.size(), 2u);
    for (const char* name : {"a.bin", "b.bin"}) {
      EXPECT_EQ(Get(plugin, archive, Named(records, name), &bytes), 0) << name;
      EXPECT_TRUE(bytes == newItems[name]) << name << " is not the new file's";
    }
  }
}

// Between two requests, and while one runs: an archive deleted or renamed
// answers 6 under its old name, serves under its new one, and a new archive
// at the old name is served, never the kept one's bytes.
TEST(KeptArchive, RemovedOrRenamedBetweenAndDuringRequests) {
  host::Plugin& plugin = PluginUnderTest();
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed" : "deleted");
    TempFolder tmp;
    const Contents items = TwoItems(3);
    const std::string archive = tmp / "a.zip", moved = tmp / "moved.zip";
    MakeArchive(archive, tmp / "src", items, {"-tzip", "-mx=0"});
    const std::vector<host::fileInfo> records = Listing(plugin, archive);
    ASSERT_EQ(records.size(), 2u);
    std::string bytes;
    ASSERT_EQ(Get(plugin, archive, Named(records, "a.bin"), &bytes), 0);

    if (renamed) {
      fs::rename(archive, moved);
    } else {
      fs::remove(archive);
    }
    EXPECT_EQ(Get(plugin, archive, Named(records, "b.bin"), &bytes), kFileReadError);
    if (renamed) {
      const std::vector<host::fileInfo> movedRecords = Listing(plugin, moved);
      ASSERT_EQ(movedRecords.size(), 2u);
      EXPECT_EQ(Get(plugin, moved, Named(movedRecords, "b.bin"), &bytes), 0);
      EXPECT_TRUE(bytes == items.at("b.bin"));
    }

    const Contents other = {{"a.bin", NoiseBytes(6000, 77)}, {"c.bin", NoiseBytes(100, 78)}};
    MakeArchive(archive, tmp / "src2", other, {"-tzip", "-mx=0"});
    // The old listing's record of b.bin describes nothing in the new file.
    EXPECT_EQ(Get(plugin, archive, Named(records, "b.bin"), &bytes), kFileReadError);
    const std::vector<host::fileInfo> fresh = Listing(plugin, archive);
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(Get(plugin, archive, Named(fresh, "a.bin"), &bytes), 0);
    EXPECT_TRUE(bytes == other.at("a.bin"));
  }

  // A long request (one 24 MB item of a 7z, decoded directly) while its file
  // is renamed away: the request reads the file it opened and serves its
  // item whole; the next request under the old name answers 6.
  TempFolder tmp;
  const std::string big = NoiseBytes(24 << 20, 5);
  const std::string archive = tmp / "big.7z";
  MakeArchive(archive, tmp / "src", {{"big.bin", big}, {"small.bin", "x"}}, {"-t7z", "-mx=1", "-ms=off"});
  const std::vector<host::fileInfo> records = Listing(plugin, archive);
  ASSERT_EQ(records.size(), 2u);
  std::string bytes;
  std::atomic<int> code{-100};
  std::thread request([&] { code = Get(plugin, archive, Named(records, "big.bin"), &bytes); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  fs::rename(archive, tmp / "gone.7z");
  request.join();
  EXPECT_TRUE((code == 0 && bytes == big) || code == kFileReadError) << "code " << code;
  EXPECT_EQ(Get(plugin, archive, Named(records, "small.bin"), &bytes), kFileReadError);
}

// Host threads at once: two walking one archive, and one per archive for
// more archives than are kept. Every item arrives whole.
TEST(KeptArchive, SeveralThreads) {
  host::Plugin& plugin = PluginUnderTest();
  TempFolder tmp;
  constexpr int kArchives = 6, kItems = 60;
  std::vector<std::string> archives;
  std::vector<Contents> contents(kArchives);
  for (int a = 0; a < kArchives; ++a) {
    for (int i = 0; i < kItems; ++i)
      contents[a]["p" + std::to_string(i) + ".bin"] = NoiseBytes(3000 + i, static_cast<unsigned>(a * 100 + i));
    archives.push_back(tmp / ("a" + std::to_string(a) + ".zip"));
    MakeArchive(archives.back(), tmp / ("src" + std::to_string(a)), contents[a], {"-tzip", "-mx=0"});
  }
  const auto walk = [&](int a, int rounds, std::atomic<int>* wrong) {
    for (int round = 0; round < rounds; ++round) {
      const std::vector<host::fileInfo> records = Listing(plugin, archives[a]);
      if (records.size() != kItems) ++*wrong;
      for (const host::fileInfo& r : records) {
        std::string bytes;
        if (Get(plugin, archives[a], r, &bytes) != 0 || bytes != contents[a][r.filename]) ++*wrong;
      }
    }
  };

  std::atomic<int> wrong{0};
  {
    std::thread first(walk, 0, 3, &wrong), second(walk, 0, 3, &wrong);
    first.join();
    second.join();
  }
  EXPECT_EQ(wrong, 0) << "two threads, one archive";

  wrong = 0;
  std::vector<std::thread> threads;
  for (int a = 0; a < kArchives; ++a) threads.emplace_back(walk, a, 3, &wrong);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0) << "one thread per archive";
}

// The file is held only while a request runs: the engine's objects are kept
// for the next request, the file is not. The host may unload the module
// with archives kept, also just when their closing is due.
TEST(KeptArchive, FileNotHeldBetweenRequestsAndModuleUnloadable) {
  TempFolder tmp;
  const std::string archive = tmp / "a.zip";
  MakeArchive(archive, tmp / "src", TwoItems(1), {"-tzip", "-mx=0"});
  std::string bytes;

  host::Plugin& plugin = PluginUnderTest();
  ASSERT_EQ(Get(plugin, archive, Named(Listing(plugin, archive), "a.bin"), &bytes), 0);
  EXPECT_EQ(OpenDescriptorsOf(archive), 0) << "held after the request";

  for (const int idleMs : {0, 1400, 1500, 1600}) {
    SCOPED_TRACE("unloaded after " + std::to_string(idleMs) + " ms");
    auto copy = std::make_unique<PluginCopy>();
    ASSERT_EQ(Get(**copy, archive, Named(Listing(**copy, archive), "b.bin"), &bytes), 0);
    ASSERT_EQ(bytes, TwoItems(1)["b.bin"]);
    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
    copy.reset();
    EXPECT_EQ(OpenDescriptorsOf(archive), 0) << "the unloaded module left the file open";
  }
}
