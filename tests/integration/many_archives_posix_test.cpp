// Many archives, many hosts on Linux: a request never waits for another
// archive's decode. With every decode slot of the cache folder held by other
// processes a walk decodes its items itself and keeps nothing, then fills the
// cache once a slot is free; a small archive's walk in one thread of a host
// ends while a big archive's first walk in another thread of the same host is
// still decoding; a decoder of one archive killed in the middle leaves the
// walks of others and its own next walk right.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/extractor_lock.h"
#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/temp_folder.h"
#include "tools/crc32.h"
#include "tools/plugin_api.h"

using namespace testing_support;

namespace {

using Contents = std::map<std::string, std::string>;

std::string AllRight(std::size_t items) {
  return "crc ok " + std::to_string(items) + ", mismatched 0, unchecked 0, failed 0";
}

// A solid 7z of `items` poorly compressible items of `size` bytes each.
std::string MakeSolid(const TempFolder& folder, const std::string& name, int items, std::size_t size, unsigned seed) {
  Contents files;
  for (int i = 0; i < items; ++i) files["p" + std::to_string(1000 + i) + ".bin"] = NoiseBytes(size, seed + i);
  const std::string archive = folder / name;
  MakeArchive(archive, folder / (name + ".src"), files, {"-ms=on", "-mx=1"});
  return archive;
}

// Another process holding locks of the cache folder, as other hosts' runs
// would, until the object goes.
class LocksHeldElsewhere {
 public:
  LocksHeldElsewhere(const std::string& name, const std::vector<std::uint64_t>& parts) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      std::vector<std::unique_ptr<platform::ExtractorLock>> locks;
      char held = 1;
      for (std::uint64_t part : parts) {
        locks.push_back(std::make_unique<platform::ExtractorLock>(name, part));
        if (locks.back()->TryAcquire() != platform::ExtractorLock::Result::Held) held = 0;
      }
      (void)!::write(ready[1], &held, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    EXPECT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 1) << "the locks could not be taken";
  }
  ~LocksHeldElsewhere() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class ManyArchives : public testing::Test {
 protected:
  TempFolder archives_;
};

TEST_F(ManyArchives, EverySlotHeldElsewhereWalkDecodesItselfThenFillsTheCache) {
  const ModuleFolder module("memory=0\n");
  const std::string archive = MakeSolid(archives_, "small.7z", 6, 64 * 1024, 1);
  {
    LocksHeldElsewhere slots(platform::ExtractorLockName(module.cache() + "/"), {1, 2});
    const ToolResult walk = module.Host("walk", {archive});
    ASSERT_EQ(walk.status, 0) << walk.err;
    EXPECT_NE(walk.out.find(AllRight(6)), std::string::npos) << walk.out;
    EXPECT_TRUE(module.CacheFiles().empty());  // nothing decoded in the background
  }
  const ToolResult walk = module.Host("walk", {archive});
  ASSERT_EQ(walk.status, 0) << walk.err;
  EXPECT_NE(walk.out.find(AllRight(6)), std::string::npos) << walk.out;
  EXPECT_EQ(module.CacheFiles().size(), 6u);
}

// An older copy of the module takes one lock for the whole folder (part 0):
// this one's runs go on beside it.
TEST_F(ManyArchives, OlderCopysFolderLockDoesNotStopTheRuns) {
  const ModuleFolder module("memory=0\n");
  const std::string archive = MakeSolid(archives_, "small.7z", 6, 64 * 1024, 3);
  LocksHeldElsewhere older(platform::ExtractorLockName(module.cache() + "/"), {0});
  const ToolResult walk = module.Host("walk", {archive});
  ASSERT_EQ(walk.status, 0) << walk.err;
  EXPECT_NE(walk.out.find(AllRight(6)), std::string::npos) << walk.out;
  EXPECT_EQ(module.CacheFiles().size(), 6u);
}

// Every item of `archive`, in memory, in order; how many came back with the
// bytes 7z's listing describes.
int WalkInProcess(host::Plugin& plugin, const std::string& archive) {
  host::HLOCAL listing = nullptr;
  if (plugin.getArchiveInfo(archive.c_str(), 0, 0, &listing) != 0 || listing == nullptr) return -1;
  const auto* records = static_cast<const host::fileInfo*>(listing);
  int right = 0;
  for (const host::fileInfo* r = records; r->method[0] != 0; ++r) {
    host::HLOCAL item = nullptr;
    if (plugin.getFile(archive.c_str(), static_cast<std::int32_t>(r->position), &item, 0x100, nullptr, 0) != 0)
      continue;
    if (host::Crc32(item, r->filesize) == r->crc) ++right;
    platform::LocalRelease(item);
  }
  platform::LocalRelease(listing);
  return right;
}

TEST_F(ManyArchives, SmallWalkInOneThreadEndsWhileABigFirstWalkInAnotherDecodes) {
  const ModuleFolder module("memory=0\n");
  const std::string big = MakeSolid(archives_, "big.7z", 160, 256 * 1024, 5);
  const std::string small = MakeSolid(archives_, "small.7z", 6, 32 * 1024, 7);
  host::Plugin plugin;
  ASSERT_TRUE(plugin.Load(module.module().c_str()));
  std::atomic<bool> bigDone{false};
  int bigRight = 0;
  std::thread bigWalk([&] {
    bigRight = WalkInProcess(plugin, big);
    bigDone.store(true);
  });
  // The big archive's run has started when its first cache file is there.
  for (int i = 0; i < 2000 && module.CacheFiles().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int smallRight = WalkInProcess(plugin, small);
  const bool smallEndedFirst = !bigDone.load();
  bigWalk.join();
  EXPECT_EQ(smallRight, 6);
  EXPECT_EQ(bigRight, 160);
  EXPECT_TRUE(smallEndedFirst) << "the small walk waited for the big archive's decode";
}

TEST_F(ManyArchives, KilledDecoderOfOneArchiveStallsNeitherAnotherNorItsOwnNextWalk) {
  const ModuleFolder module("memory=0\n");
  const std::string big = MakeSolid(archives_, "big.7z", 120, 256 * 1024, 9);
  const std::string small = MakeSolid(archives_, "small.7z", 6, 32 * 1024, 11);
  const std::vector<std::string> argv = module.HostArgv("walk", {big});
  const std::string config = "XDG_CONFIG_HOME=" + (module.folder() / "config");
  const pid_t decoder = ::fork();
  if (decoder == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::putenv(const_cast<char*>(config.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  for (int i = 0; i < 4000 && module.CacheFiles().size() < 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(decoder, SIGKILL);
  ::waitpid(decoder, nullptr, 0);
  ASSERT_GE(module.CacheFiles().size(), 10u) << "the decoder never got going";

  const ToolResult other = module.Host("walk", {small});
  EXPECT_NE(other.out.find(AllRight(6)), std::string::npos) << other.out << other.err;
  const ToolResult again = module.Host("walk", {big});
  EXPECT_NE(again.out.find(AllRight(120)), std::string::npos) << again.out << again.err;
  EXPECT_EQ(module.CacheFiles().size(), 126u);  // what the killed run left half done went
}

}  // namespace
