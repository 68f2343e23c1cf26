// Real faults around the solid cache on Linux: an extractor process killed
// in the middle of its run, two processes walking one archive with one cache
// folder at once, the cache folder deleted under a running walk, and a disk
// that fills up (a small tmpfs, when the test may mount one).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/temp_folder.h"
#include "tools/plugin_api.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kItems = 40;

// A walk running in a process of its own, with its output kept.
class BackgroundWalk {
 public:
  BackgroundWalk(const ModuleFolder& module, const std::string& archive) : out_(scratch_ / "out") {
    const std::vector<std::string> argv = module.HostArgv("walk", {archive});
    const std::string config = "XDG_CONFIG_HOME=" + (module.folder() / "config");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::putenv(const_cast<char*>(config.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~BackgroundWalk() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The exit status, and what it printed.
  int Wait(std::string* output) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    *output = ReadFile(out_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  TempFolder scratch_;
  std::string out_;
  pid_t pid_ = -1;
};

// Waits until the cache folder holds `count` cache files; false after 30 s.
bool WaitForCacheFiles(const ModuleFolder& module, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (module.CacheFiles().size() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class SolidCacheFaults : public testing::Test {
 protected:
  void SetUp() override {
    // Items big enough that a decode takes a while to watch.
    std::map<std::string, std::string> files;
    for (int i = 0; i < kItems; ++i) files["pic" + std::to_string(100 + i) + ".bin"] = NoiseBytes(512 * 1024, i);
    MakeArchive(archive_, tmp_ / "src", files, {"-ms=on", "-mx=1", "-mmt=1"});
    fs::remove_all(tmp_ / "src");
  }

  void ExpectWalkServesEverything(const ModuleFolder& module) {
    const ToolResult r = module.Host("walk", {archive_});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("crc ok " + std::to_string(kItems) + ", mismatched 0"), std::string::npos) << r.out << r.err;
  }

  TempFolder tmp_;
  std::string archive_ = tmp_ / "big.7z";
};

TEST_F(SolidCacheFaults, KilledExtractorLeavesNothingThatIsServed) {
  ModuleFolder module("memory=0\n");
  {
    BackgroundWalk walk(module, archive_);
    ASSERT_TRUE(WaitForCacheFiles(module, 3));
    walk.Kill();
  }
  // The killed run left an entry in progress (and its lock, which the kernel
  // has let go). The next process discards it and serves every item.
  ExpectWalkServesEverything(module);
  EXPECT_GE(module.CacheFiles().size(), static_cast<std::size_t>(kItems));
}

TEST_F(SolidCacheFaults, TwoProcessesWalkOneArchiveAtOnce) {
  ModuleFolder module("memory=0\n");
  BackgroundWalk first(module, archive_), second(module, archive_);
  std::string out1, out2;
  EXPECT_EQ(first.Wait(&out1), 0) << out1;
  EXPECT_EQ(second.Wait(&out2), 0) << out2;
  for (const std::string* out : {&out1, &out2})
    EXPECT_NE(out->find("crc ok " + std::to_string(kItems) + ", mismatched 0"), std::string::npos) << *out;
  // One decode filed every item once.
  EXPECT_EQ(module.CacheFiles().size(), static_cast<std::size_t>(kItems));
}

TEST_F(SolidCacheFaults, CacheFolderDeletedUnderARunningWalk) {
  ModuleFolder module("memory=0\n");
  BackgroundWalk walk(module, archive_);
  ASSERT_TRUE(WaitForCacheFiles(module, 2));
  // The running extractor may write a file while the folder goes.
  std::error_code error;
  for (int i = 0; i < 50 && fs::exists(module.cache()); ++i) fs::remove_all(module.cache(), error);
  ASSERT_FALSE(fs::exists(module.cache()));
  std::string out;
  EXPECT_EQ(walk.Wait(&out), 0) << out;
  EXPECT_NE(out.find("crc ok " + std::to_string(kItems) + ", mismatched 0"), std::string::npos) << out;
}

TEST_F(SolidCacheFaults, FullDiskStillServesEveryItem) {
  ModuleFolder module("memory=0\n");
  // 3 MB take the index and a few items of the 20 MB archive, not all.
  if (::mount("tavu-test", module.cache().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{module.cache()};
  ExpectWalkServesEverything(module);
  ExpectWalkServesEverything(module);
}

TEST_F(SolidCacheFaults, HostEndsWhileTheExtractorRuns) {
  // The first item comes back at once; the process ends while the rest of
  // the archive is still being decoded.
  ModuleFolder module("memory=0\n");
  MakeFolders(tmp_ / "out");
  const ToolResult r = module.Host("get", {archive_, "0", tmp_ / "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(module.CacheFiles().size(), static_cast<std::size_t>(kItems));
  EXPECT_EQ(ReadFile(tmp_ / "out/pic100.bin"), NoiseBytes(512 * 1024, 0));
  // What that run left in progress is no item of the next.
  ExpectWalkServesEverything(module);
}

TEST_F(SolidCacheFaults, ModuleFreedByTheHostWhileTheExtractorRuns) {
  ModuleFolder module("memory=0\n");
  auto* plugin = new host::Plugin;
  ASSERT_TRUE(plugin->Load(module.module().c_str()));
  host::HLOCAL block = nullptr;
  ASSERT_EQ(plugin->getFile(archive_.c_str(), 0, &block, 0x100, nullptr, 0), 0);
  platform::LocalRelease(block);
  delete plugin;
  // The extractor's thread runs module code: the module stays.
  void* still = ::dlopen(module.module().c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still != nullptr) ::dlclose(still);
  // And it finishes its run.
  EXPECT_TRUE(WaitForCacheFiles(module, kItems));
}

}  // namespace
