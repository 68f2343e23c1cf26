// Real faults around the solid cache on Linux: an extractor process killed
// in the middle of its run, two processes walking one archive with one cache
// folder at once (also opening a new folder at the same instant), the cache
// folder deleted or made read-only under a running walk, the cache cleared through the
// terminal form while another process walks, the folder's extractor lock
// held by another process or something else in its place, the default
// cache folder's modes, the cache moved through the form onto another file
// system past files planted by others, archives whose names differ only in
// case, and a disk that fills up (a small tmpfs, when the test may mount
// one).
//
// Hosts that must show whether they decoded run on a terminal of their
// own: the extractor writes its progress there ("tavu_s.spi: extracting
// i / n") when, and only when, it decodes.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/mounted_tmpfs_posix.h"
#include "tests/support/other_user_posix.h"
#include "tests/support/plain_rights_posix.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal_session.h"
#include "tools/plugin_api.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kItems = 40;

// A walk running in a process of its own, with its output kept; or another
// spi-host command with the archive and `more` arguments.
class BackgroundWalk {
 public:
  // A walk of a plain user's rights: root's, without the capabilities that
  // override file modes.
  enum class Rights { Own, PlainUser };

  BackgroundWalk(const ModuleFolder& module, const std::string& archive, const std::string& command = "walk",
                 const std::vector<std::string>& more = {}, Rights rights = Rights::Own)
      : out_(scratch_ / "out") {
    std::vector<std::string> args = {archive};
    args.insert(args.end(), more.begin(), more.end());
    const std::vector<std::string> argv = module.HostArgv(command, args);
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
      if (rights == Rights::PlainUser) GiveUpRightsOverFiles();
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
  void Signal(int signal) { ::kill(pid_, signal); }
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

using Contents = std::map<std::string, std::string>;
using namespace std::chrono_literals;

std::string AllRight(std::size_t items) {
  return "crc ok " + std::to_string(items) + ", mismatched 0, unchecked 0, failed 0";
}

// The environment of a host of the module copy: no per-user settings file
// can be found, so the one beside the module is used.
std::vector<std::string> HostEnv(const ModuleFolder& module) { return {"XDG_CONFIG_HOME=" + (module.folder() / "config")}; }

// A pipe that processes wait on before they start: closing its write end
// releases all of them at the same instant.
class StartingGate {
 public:
  StartingGate() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~StartingGate() {
    Open();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  StartingGate(const StartingGate&) = delete;
  StartingGate& operator=(const StartingGate&) = delete;

  // In a child: its copy of the write end goes (or the gate would never
  // open), then it waits.
  void WaitInChild() const {
    ::close(fds_[1]);
    char c;
    while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
  void Open() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

// A host process on a terminal of its own, everything it writes there kept
// (the extractor's progress among it). With a gate, it starts when the gate
// opens.
class TerminalHost {
 public:
  TerminalHost(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const StartingGate* gate = nullptr) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (gate != nullptr) gate->WaitInChild();
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (master_ >= 0) {
      ::fcntl(master_, F_SETFD, FD_CLOEXEC);
      ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
  }
  ~TerminalHost() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // Takes what the terminal holds; whether the process still runs.
  bool Running() {
    Drain();
    if (ended_ || pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    Drain();
    ended_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  void Kill() {
    if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL);
  }
  // Waits for every host to end; false (and the rest killed) when one is
  // still running after `limit`.
  static bool FinishAll(const std::vector<TerminalHost*>& hosts, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<pollfd> polls;
      bool running = false;
      for (TerminalHost* host : hosts) {
        if (!host->Running()) continue;
        running = true;
        if (host->master_ >= 0) polls.push_back({host->master_, POLLIN, 0});
      }
      if (!running) return true;
      if (std::chrono::steady_clock::now() > until) {
        for (TerminalHost* host : hosts) host->Kill();
        return false;
      }
      ::poll(polls.data(), polls.size(), 10);
    }
  }

  int status() const { return status_; }
  const std::string& transcript() const { return transcript_; }
  // The runs that decoded the archive of `items` items: each shows every
  // item it reaches, the second one included.
  int Decodes(std::size_t items) const {
    const std::string line = "tavu_s.spi: extracting 1 / " + std::to_string(items);
    int n = 0;
    for (auto at = transcript_.find(line); at != std::string::npos; at = transcript_.find(line, at + 1)) ++n;
    return n;
  }

 private:
  void Drain() {
    char buffer[4096];
    ssize_t n;
    while (master_ >= 0 && (n = ::read(master_, buffer, sizeof buffer)) > 0) {
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] != '\r') transcript_ += buffer[i];
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::string transcript_;
};

// Runs `body` in a child process of the test (a host of its own, which
// loads the module itself), with `env` set first; the child's exit status
// is what `body` returned, or -1 when it did not end within `limit`.
int InChild(const std::vector<std::string>& env, const std::function<int()>& body, std::chrono::seconds limit) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const int result = body();
    std::fflush(nullptr);
    ::_exit(result);
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lists `archive` and gets every item in memory; the count of items whose
// record or bytes are not those of `expected` (missing ones included).
int WrongItems(host::Plugin& plugin, const std::string& archive, const Contents& expected) {
  host::HLOCAL block = nullptr;
  const int listed = plugin.getArchiveInfo(archive.c_str(), 0, 0, &block);
  if (listed != 0) {
    std::fprintf(stderr, "%s: listing failed: %d\n", archive.c_str(), listed);
    return static_cast<int>(expected.size());
  }
  std::vector<host::fileInfo> records;
  for (auto* r = static_cast<const host::fileInfo*>(block); r != nullptr && r->method[0] != 0; ++r)
    records.push_back(*r);
  platform::LocalRelease(block);
  int wrong = records.size() == expected.size() ? 0 : static_cast<int>(expected.size());
  for (const host::fileInfo& record : records) {
    const auto found = expected.find(record.filename);
    if (found == expected.end() || found->second.size() != record.filesize) {
      std::fprintf(stderr, "%s: record %s is not the archive's\n", archive.c_str(), record.filename);
      ++wrong;
      continue;
    }
    host::HLOCAL item = nullptr;
    const int code = plugin.getFile(archive.c_str(), static_cast<std::int32_t>(record.position), &item, 0x100, nullptr, 0);
    if (code != 0 || std::string(static_cast<const char*>(item), record.filesize) != found->second) {
      std::fprintf(stderr, "%s: item %s: code %d, %s\n", archive.c_str(), record.filename, code,
                   code == 0 ? "other bytes" : "no bytes");
      ++wrong;
    }
    platform::LocalRelease(item);
  }
  return wrong;
}

// The names in a folder.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

std::size_t CacheFilesIn(const std::string& folder) {
  std::size_t n = 0;
  for (const std::string& name : NamesIn(folder))
    if (name.rfind("tavu_s", 0) == 0 && fs::path(name).extension() == ".tmp") ++n;
  return n;
}

// The entry rows of a folder's index, read with the sqlite3 program: file
// name, size and state (0: complete; else the marker of the run writing it).
struct EntryRow {
  std::string file;
  std::int64_t size = 0;
  std::int64_t completed = 0;
};
bool ReadEntryRows(const std::string& folder, std::vector<EntryRow>* rows) {
  const ToolResult r =
      RunTool({"/usr/bin/sqlite3", "-readonly", folder + "/tavu_s.db", "SELECT rowid, size, completed FROM entry;"});
  if (r.status != 0) return false;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long rowid = 0;
    long long size = 0, completed = 0;
    if (std::sscanf(line.c_str(), "%llu|%lld|%lld", &rowid, &size, &completed) != 3) continue;
    char name[40];
    std::snprintf(name, sizeof name, "tavu_s%08X%08X.tmp", static_cast<unsigned>(rowid >> 32),
                  static_cast<unsigned>(rowid & 0xFFFFFFFFU));
    rows->push_back({name, size, completed});
  }
  return true;
}

// Another process holding every lock of the folder's extractor lock file
// (made 0600 as the module makes it): each archive's and every decode slot,
// until this object goes.
class LockHolder {
 public:
  explicit LockHolder(const std::string& lock) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Every lock of the file at once: each archive's and every slot.
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &whole) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

class SolidCacheFaults : public testing::Test {
 protected:
  void SetUp() override {
    // Items big enough that a decode takes a while to watch.
    for (int i = 0; i < kItems; ++i) files_["pic" + std::to_string(100 + i) + ".bin"] = NoiseBytes(512 * 1024, i);
    MakeArchive(archive_, tmp_ / "src", files_, {"-ms=on", "-mx=1", "-mmt=1"});
    fs::remove_all(tmp_ / "src");
  }

  void ExpectWalkServesEverything(const ModuleFolder& module) {
    const ToolResult r = module.Host("walk", {archive_});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("crc ok " + std::to_string(kItems) + ", mismatched 0"), std::string::npos) << r.out << r.err;
  }

  TempFolder tmp_;
  std::string archive_ = tmp_ / "big.7z";
  Contents files_;
};

// A small solid archive, for the faults that need no long decode to watch.
class SolidCacheFaultsSmall : public testing::Test {
 protected:
  static constexpr std::size_t kSmallItems = 16;

  void SetUp() override {
    for (std::size_t i = 0; i < kSmallItems; ++i)
      files_["shot" + std::to_string(10 + i) + ".bin"] = NoiseBytes(64 * 1024, static_cast<unsigned>(i + 300));
    MakeArchive(archive_, tmp_ / "src", files_, {"-ms=on", "-mx=1", "-mmt=1"});
    fs::remove_all(tmp_ / "src");
  }

  TempFolder tmp_;
  std::string archive_ = tmp_ / "small.7z";
  Contents files_;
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

// A holder that does not move: host 1 is stopped while its run decodes the
// archive, its lock held. Host 2's walk gets every item by a decode of its
// own; host 1, resumed, goes on and gets every item too. The folder ends
// with one complete entry per item and no other cache file, which a third
// host walks without writing any.
TEST_F(SolidCacheFaults, AStoppedHolderHoldsUpNoOtherWalk) {
  ModuleFolder module("memory=0\n");
  BackgroundWalk first(module, archive_);
  ASSERT_TRUE(WaitForCacheFiles(module, 3));
  first.Signal(SIGSTOP);
  ExpectWalkServesEverything(module);
  first.Signal(SIGCONT);
  std::string out;
  EXPECT_EQ(first.Wait(&out), 0) << out;
  EXPECT_NE(out.find("crc ok " + std::to_string(kItems) + ", mismatched 0"), std::string::npos) << out;
  const std::vector<std::string> files = module.CacheFiles();
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kItems));
  if (fs::exists("/usr/bin/sqlite3")) {
    std::vector<EntryRow> rows;
    ASSERT_TRUE(ReadEntryRows(module.cache(), &rows));
    std::vector<std::string> named;
    for (const EntryRow& row : rows) {
      EXPECT_EQ(row.completed, 0) << row.file;
      named.push_back(row.file);
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, files);
  }
  ExpectWalkServesEverything(module);
  EXPECT_EQ(module.CacheFiles(), files);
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

// The cache folder goes away or turns read-only under a running walk (of a
// plain user, for whom a read-only folder is one): from then on nothing new
// is kept, and every item comes all the same.
struct FolderFault {
  const char* name;
  void (*apply)(const std::string& cache);
};

class CacheFolderFaults : public SolidCacheFaults, public testing::WithParamInterface<FolderFault> {};

TEST_P(CacheFolderFaults, UnderARunningWalkStillServeEveryItem) {
  ModuleFolder module("memory=0\n");
  BackgroundWalk walk(module, archive_, "walk", {}, BackgroundWalk::Rights::PlainUser);
  ASSERT_TRUE(WaitForCacheFiles(module, 2));
  GetParam().apply(module.cache());
  std::string out;
  EXPECT_EQ(walk.Wait(&out), 0) << out;
  EXPECT_NE(out.find("crc ok " + std::to_string(kItems) + ", mismatched 0"), std::string::npos) << out;
  std::error_code error;
  fs::permissions(module.cache(), fs::perms::owner_all, error);  // for the cleanup
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CacheFolderFaults,
    testing::Values(FolderFault{"Deleted",
                                [](const std::string& cache) {
                                  // The running extractor may write a file while the folder goes.
                                  std::error_code error;
                                  for (int i = 0; i < 50 && fs::exists(cache); ++i) fs::remove_all(cache, error);
                                  ASSERT_FALSE(fs::exists(cache));
                                }},
                    FolderFault{"MadeReadOnly",
                                [](const std::string& cache) {
                                  ASSERT_EQ(::chmod(cache.c_str(), 0500), 0);
                                }}),
    [](const testing::TestParamInfo<FolderFault>& info) { return std::string(info.param.name); });

TEST_F(SolidCacheFaults, FullDiskStillServesEveryItem) {
  ModuleFolder module("memory=0\n");
  // 3 MB take the index and a few items of the 20 MB archive, not all.
  const MountedTmpfs tmpfs(module.cache(), "size=3m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  ExpectWalkServesEverything(module);
  ExpectWalkServesEverything(module);
}

// A tarball whose unpacked tar does not fit in the full folder: the tar is
// kept in memory instead, and every member comes.
TEST(TarballFaults, FullDiskStillServesEveryMember) {
  ModuleFolder module("memory=0\n");
  const MountedTmpfs tmpfs(module.cache(), "size=2m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  TempFolder tmp;
  for (int i = 0; i < 8; ++i) WriteFile(tmp / ("src/p" + std::to_string(i) + ".png"), NoiseBytes(1 << 20, i));
  const std::string tarball = tmp / "p.tar.gz";
  const ToolResult made = RunTool(
      {"/bin/sh", "-c", "cd '" + (tmp / "src") + "' && /usr/bin/tar -cf - * | /bin/gzip -1 > '" + tarball + "'"});
  ASSERT_EQ(made.status, 0) << made.err;
  const ToolResult r = module.Host("walk", {tarball});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A tar stores no CRC: every member came, of its size.
  EXPECT_NE(r.out.find("walked 8 items, 8388608 bytes"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("failed 0"), std::string::npos) << r.out << r.err;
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

namespace {

// Two processes open a cache folder that has no index yet at the same
// instant (the schema is made by one and found whole by the other) and walk
// one archive: both get every item, the folder ends with one index and one
// file per item, and only one of them decoded. A round finds a race only
// now and then, so there are several, each with a new folder.
TEST_F(SolidCacheFaultsSmall, TwoProcessesOpeningANewFolderAtOnceShareOneIndexAndOneDecode) {
  ModuleFolder module;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string cache = module.folder() / ("new-cache" + std::to_string(round));
    MakeFolders(cache);
    module.WriteSettings("memory=0\nfolder=" + cache + "\n", false);
    StartingGate gate;
    TerminalHost first(module.HostArgv("walk", {archive_}), HostEnv(module), &gate);
    TerminalHost second(module.HostArgv("walk", {archive_}), HostEnv(module), &gate);
    gate.Open();
    ASSERT_TRUE(TerminalHost::FinishAll({&first, &second}, 60s));
    for (const TerminalHost* host : {&first, &second}) {
      EXPECT_EQ(host->status(), 0) << host->transcript();
      EXPECT_NE(host->transcript().find(AllRight(kSmallItems)), std::string::npos) << host->transcript();
    }
    const std::set<std::string> names = NamesIn(cache);
    std::size_t indexes = 0;
    for (const std::string& name : names) indexes += fs::path(name).extension() == ".db" ? 1 : 0;
    EXPECT_EQ(indexes, 1U) << ::testing::PrintToString(names);
    EXPECT_EQ(names.count("tavu_s.db"), 1U);
    EXPECT_EQ(CacheFilesIn(cache), kSmallItems);
    EXPECT_EQ(first.Decodes(kSmallItems) + second.Decodes(kSmallItems), 1)
        << first.transcript() << "\n----\n" << second.transcript();
  }
}

// The user clears the cache in the terminal form (s, l, yes) while another
// process walks with memory=0 (again and again): the walk gets only right
// items, and a third process walking another archive and then the first one
// again gets their own bytes, with one cache file per item in the end.
TEST_F(SolidCacheFaults, ClearThroughTheFormWhileAnotherProcessWalks) {
  ModuleFolder module("memory=0\n");
  Contents other;
  for (int i = 0; i < 6; ++i) other["other" + std::to_string(i) + ".bin"] = NoiseBytes(40 * 1024, 700 + i);
  const std::string otherArchive = tmp_ / "other.7z";
  MakeArchive(otherArchive, tmp_ / "other-src", other, {"-ms=on", "-mx=1"});

  // The walk done again and again (after the first, from the disk tier, and
  // after the clear from a new decode), so that it still runs when the form
  // has cleared however fast one walk is.
  TerminalHost walk(module.HostArgv("walk", {archive_, "--times", "100"}), HostEnv(module));
  ASSERT_TRUE(WaitForCacheFiles(module, 3));
  TerminalSession form(module.HostArgv("config", {}), HostEnv(module));
  ASSERT_TRUE(form.WaitFor("config> ")) << form.transcript();
  form.Type("s");
  ASSERT_TRUE(form.WaitFor("solid> ")) << form.transcript();
  form.Type("l");
  ASSERT_TRUE(form.WaitFor("Do you want to clear cache contents?")) << form.transcript();
  ASSERT_TRUE(form.WaitFor("[yes/no] ")) << form.transcript();
  form.Type("yes");
  ASSERT_TRUE(form.WaitFor("solid> ")) << form.transcript();
  // The clear came in the middle of the walk.
  ASSERT_TRUE(walk.Running()) << "the walk ended before the clear: " << walk.transcript();
  form.Type("c");
  ASSERT_TRUE(form.WaitFor("config> ")) << form.transcript();
  form.Type("c");
  EXPECT_EQ(form.Finish(), 0) << form.transcript();
  EXPECT_EQ(form.transcript().find("could not be cleared"), std::string::npos) << form.transcript();

  ASSERT_TRUE(TerminalHost::FinishAll({&walk}, 300s));
  // Every round right: the status says that no round had a wrong item.
  EXPECT_EQ(walk.status(), 0) << walk.transcript();
  EXPECT_NE(walk.transcript().find(AllRight(kItems)), std::string::npos) << walk.transcript();

  const std::string path = module.module();
  const int wrong = InChild(
      HostEnv(module),
      [&] {
        host::Plugin plugin;
        if (!plugin.Load(path.c_str())) return 100;
        return WrongItems(plugin, otherArchive, other) + WrongItems(plugin, archive_, files_);
      },
      120s);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(module.CacheFiles().size(), static_cast<std::size_t>(kItems) + other.size());
}

// An extractor killed in the middle of its run, early or late: the next
// process's walk serves every item, and its run removes what the dead one
// left in progress, so that the index names every cache file of the folder,
// every complete row has its file of its size, and no row is in progress.
TEST_F(SolidCacheFaults, KilledExtractorLeavesOnlyWhatTheIndexNames) {
  if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "the sqlite3 program reads the index";
  for (const std::size_t killAt : {1, 30}) {
    SCOPED_TRACE("killed after " + std::to_string(killAt) + " cache files");
    ModuleFolder module("memory=0\n");
    {
      // A request for the last item waits for the run that decodes up to
      // it (a walk may get its items by a decode of its own faster than the
      // run stores them, and end, stopping the run, before it is killed).
      TempFolder out;
      BackgroundWalk request(module, archive_, "get", {std::to_string(kItems - 1), out.path()});
      ASSERT_TRUE(WaitForCacheFiles(module, killAt));
      request.Kill();
    }
    ExpectWalkServesEverything(module);
    std::vector<EntryRow> rows;
    ASSERT_TRUE(ReadEntryRows(module.cache(), &rows));
    std::set<std::string> named;
    for (const EntryRow& row : rows) {
      named.insert(row.file);
      EXPECT_EQ(row.completed, 0) << row.file << " is still in progress";
      std::error_code error;
      EXPECT_EQ(fs::file_size(module.cache() + "/" + row.file, error), static_cast<std::uintmax_t>(row.size))
          << row.file;
    }
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kItems));
    for (const std::string& file : module.CacheFiles()) EXPECT_EQ(named.count(file), 1U) << file << " has no row";
  }
}

// The folder's extractor lock cannot be had: held by another process (each
// request then decodes its item itself once the lock has not come within
// 3 s), or something that is not a file of ours in its name's place (the
// lock is unavailable at once). The walk gets every item without an
// extractor run, and never waits for long; a link's target is never made.
TEST_F(SolidCacheFaultsSmall, WalkWithoutTheExtractorLockGetsEveryItemInTime) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock, const std::string& elsewhere)> occupy;
    std::chrono::seconds limit;
  };
  std::unique_ptr<LockHolder> holder;
  const Case cases[] = {
      {"held by another process",
       [&](const std::string& lock, const std::string&) {
         holder = std::make_unique<LockHolder>(lock);
         ASSERT_TRUE(holder->holding());
       },
       20s},
      {"a FIFO", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, 10s},
      {"a folder", [](const std::string& lock, const std::string&) { MakeFolders(lock); }, 10s},
      {"a link to a name elsewhere",
       [](const std::string& lock, const std::string& elsewhere) {
         ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0);
       },
       10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleFolder module("memory=0\n");
    const std::string lock = module.cache() + "/tavu_s.spi.extractor";
    const std::string elsewhere = module.folder() / "elsewhere";
    c.occupy(lock, elsewhere);
    const auto started = std::chrono::steady_clock::now();
    TerminalHost walk(module.HostArgv("walk", {archive_}), HostEnv(module));
    ASSERT_TRUE(TerminalHost::FinishAll({&walk}, c.limit)) << "still walking after " << c.limit.count() << " s";
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(walk.status(), 0) << walk.transcript();
    EXPECT_NE(walk.transcript().find(AllRight(kSmallItems)), std::string::npos) << walk.transcript();
    // Without the lock nothing is decoded into the cache.
    EXPECT_EQ(walk.transcript().find("tavu_s.spi: extracting"), std::string::npos) << walk.transcript();
    EXPECT_EQ(CacheFilesIn(module.cache()), 0U);
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << "the link's target was made";
    std::printf("[          ] %s: the walk took %.1f s\n", c.name, took);
    holder.reset();
  }
}

// With no folder in the settings, the cache goes to $XDG_CACHE_HOME/tavu_s/:
// made (with the folders above it) or narrowed to 0700, its files 0600,
// whatever the umask.
TEST_F(SolidCacheFaultsSmall, DefaultCacheFolderIsPrivate) {
  ModuleFolder module;
  module.WriteSettings("memory=0\n", false);
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "an existing folder of mode 0755" : "a new folder below missing ones");
    const std::string cacheHome = module.folder() / (existed ? "home-existing/cache" : "home-new/deeper/cache");
    const std::string folder = cacheHome + "/tavu_s";
    if (existed) {
      MakeFolders(folder);
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    std::vector<std::string> env = HostEnv(module);
    env.push_back("XDG_CACHE_HOME=" + cacheHome);
    const mode_t umask = ::umask(0);
    const ToolResult r = RunTool(module.HostArgv("walk", {archive_}), env);
    ::umask(umask);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(AllRight(kSmallItems)), std::string::npos) << r.out << r.err;
    EXPECT_EQ(ModeOf(folder), 0700U);
    EXPECT_EQ(CacheFilesIn(folder), kSmallItems);
    for (const std::string& name : NamesIn(folder)) EXPECT_EQ(ModeOf(folder + "/" + name), 0600U) << name;
  }
}

// The cache folder changed in the settings form, from a folder of mode 1777
// that other users write in to one on another file system (a tmpfs, where
// every file is copied). Among the old folder's cache-file names are a link
// to a private file of ours and another user's file; in the new folder a
// link waits where the link's copy would be made, and a FIFO where the
// other user's file would go. Only the module's own files move, each as a
// private file of ours, nothing planted is followed or waited on, and the
// next walk is served from the new folder without a decode.
TEST_F(SolidCacheFaultsSmall, FormMovesOnlyOurFilesOntoAnotherFileSystemAsPrivateOnes) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a tmpfs and give files to another user";
  ModuleFolder module("memory=0\n");
  const std::string moved = module.folder() / "moved";
  MakeFolders(moved);
  const MountedTmpfs tmpfs(moved, "size=8m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const std::string old = module.cache();
  ASSERT_EQ(::chmod(old.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(moved.c_str(), 01777), 0);
  const ToolResult first = module.Host("walk", {archive_});
  ASSERT_NE(first.out.find(AllRight(kSmallItems)), std::string::npos) << first.out << first.err;
  const std::vector<std::string> ours = module.CacheFiles();
  ASSERT_EQ(ours.size(), kSmallItems);

  const std::string secret = tmp_ / "secret";
  WriteFile(secret, "secret");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string link = "tavu_s00000000000000A1.tmp", theirs = "tavu_s00000000000000A2.tmp";
  ASSERT_EQ(::symlink(secret.c_str(), (old + "/" + link).c_str()), 0);
  WriteFile(old + "/" + theirs, "theirs");
  ASSERT_EQ(::chown((old + "/" + theirs).c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (moved + "/" + link + ".partial").c_str()), 0);
  ASSERT_EQ(::mkfifo((moved + "/" + theirs).c_str(), 0666), 0);

  TerminalSession form(module.HostArgv("config", {}), HostEnv(module));
  ASSERT_TRUE(form.WaitFor("config> ")) << form.transcript();
  form.Type("s");
  ASSERT_TRUE(form.WaitFor("solid> ")) << form.transcript();
  form.Type("7");
  ASSERT_TRUE(form.WaitFor("(Enter keeps it): ")) << form.transcript();
  form.Type(moved);
  ASSERT_TRUE(form.WaitFor("solid> ")) << form.transcript();
  form.Type("o");
  ASSERT_TRUE(form.WaitFor("config> ")) << form.transcript();
  form.Type("c");
  EXPECT_EQ(form.Finish(), 0) << form.transcript();

  std::set<std::string> expected(ours.begin(), ours.end());
  expected.insert("tavu_s.db");
  // The index's journal, kept between transactions, is there as well.
  if (fs::exists(fs::symlink_status(moved + "/tavu_s.db-journal"))) expected.insert("tavu_s.db-journal");
  std::map<std::string, ino_t> inodes;
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    struct stat status {};
    ASSERT_EQ(::lstat((moved + "/" + name).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    inodes[name] = status.st_ino;
  }
  expected.insert({link + ".partial", theirs});
  EXPECT_EQ(NamesIn(moved), expected);
  EXPECT_EQ(ReadFile(secret), "secret");
  // Left behind: the strangers, and the old folder's extractor lock, which is that folder's own.
  EXPECT_EQ(NamesIn(old), (std::set<std::string>{link, theirs, "tavu_s.spi.extractor"}));
  struct stat status {};
  ASSERT_EQ(::lstat((old + "/" + theirs).c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kOtherUser);

  TerminalHost walk(module.HostArgv("walk", {archive_}), HostEnv(module));
  ASSERT_TRUE(TerminalHost::FinishAll({&walk}, 120s));
  EXPECT_EQ(walk.status(), 0) << walk.transcript();
  EXPECT_NE(walk.transcript().find(AllRight(kSmallItems)), std::string::npos) << walk.transcript();
  EXPECT_EQ(walk.transcript().find("tavu_s.spi: extracting"), std::string::npos) << walk.transcript();
  for (const std::string& name : ours) {
    ASSERT_EQ(::lstat((moved + "/" + name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_ino, inodes[name]) << name << " written anew";
  }
}

// Two archives whose names differ only in case are two files on Linux: one
// process lists and gets the items of A.7z, then of a.7z, and again from its
// caches, through the narrow exports, and each answer is the archive's own.
TEST_F(SolidCacheFaultsSmall, ArchivesWhoseNamesDifferInCaseStayApart) {
  Contents upper, lower;
  for (int i = 0; i < 5; ++i) upper["p" + std::to_string(i) + ".bin"] = NoiseBytes(30000 + 1000 * i, 800 + i);
  for (int i = 0; i < 4; ++i) lower["p" + std::to_string(i) + ".bin"] = NoiseBytes(20000 + 3000 * i, 900 + i);
  const std::string upperArchive = tmp_ / "A.7z", lowerArchive = tmp_ / "a.7z";
  MakeArchive(upperArchive, tmp_ / "upper-src", upper, {"-ms=on", "-mx=1"});
  MakeArchive(lowerArchive, tmp_ / "lower-src", lower, {"-ms=on", "-mx=1"});
  for (const char* memory : {"memory=0\n", "memory=10\n"}) {
    SCOPED_TRACE(memory);
    ModuleFolder module(memory);
    const std::string path = module.module();
    const int wrong = InChild(
        HostEnv(module),
        [&] {
          host::Plugin plugin;
          if (!plugin.Load(path.c_str())) return 100;
          int n = 0;
          for (int round = 0; round < 2; ++round)
            n += WrongItems(plugin, upperArchive, upper) + WrongItems(plugin, lowerArchive, lower);
          return n;
        },
        60s);
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace

namespace {

// The archive is replaced while a request waits for the folder's extractor
// lock (held by another process: after 3 s the request decodes the item
// itself). Whatever the request answers, a file it writes is an item of one
// of the two archives, under that item's own name, or it answers 6.
TEST_F(SolidCacheFaultsSmall, ArchiveReplacedWhileARequestWaitsForTheLock) {
  const Contents before = {{"first.bin", NoiseBytes(300000, 1)}, {"second.bin", NoiseBytes(200000, 2)}};
  const Contents after = {{"fourth.bin", NoiseBytes(50000, 4)}, {"third.bin", NoiseBytes(100000, 3)}};
  const std::string archive = tmp_ / "replaced.7z", next = tmp_ / "next.7z";
  MakeArchive(archive, tmp_ / "before-src", before, {"-ms=on", "-mx=1"});
  MakeArchive(next, tmp_ / "after-src", after, {"-ms=on", "-mx=1"});
  // The item at position 1 of each: what a right answer may be.
  Contents allowed;
  for (const auto& [file, items] : {std::make_pair(archive, &before), std::make_pair(next, &after)}) {
    const std::string name = ListWith7z(file).at(1).path;
    allowed[name] = items->at(name);
  }
  ModuleFolder module("memory=0\n");
  LockHolder holder(module.cache() + "/tavu_s.spi.extractor");
  ASSERT_TRUE(holder.holding());
  const std::string out = tmp_ / "out";
  MakeFolders(out);
  TerminalHost get(module.HostArgv("get", {archive, "1", out}), HostEnv(module));
  // Listed by now, and waiting for the lock.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(get.Running()) << get.transcript();
  ASSERT_EQ(::rename(next.c_str(), archive.c_str()), 0);
  ASSERT_TRUE(TerminalHost::FinishAll({&get}, 30s));
  const std::set<std::string> written = NamesIn(out);
  if (get.status() != 0) {
    EXPECT_NE(get.transcript().find("GetFile failed: 6"), std::string::npos) << get.transcript();
    return;
  }
  ASSERT_EQ(written.size(), 1U) << ::testing::PrintToString(written);
  const std::string name = *written.begin();
  ASSERT_EQ(allowed.count(name), 1U) << name << " is no item at position 1";
  EXPECT_TRUE(ReadFile(out + "/" + name) == allowed[name])
      << name << " does not hold its own bytes (" << fs::file_size(out + "/" + name) << " bytes)";
}

// An index as a process killed in the middle of a commit leaves it (the
// module writes no journal, so the pages of one commit reach the file one by
// one): the state after an entry row in progress was added, but with the key
// index's page from before. quick_check finds nothing wrong; a statement
// that deletes that row fails. The tier must still work: another archive
// walked after it is cached.
TEST_F(SolidCacheFaultsSmall, IndexTornByAKillDuringACommitStillLetsTheCacheFill) {
  if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "the sqlite3 program changes the index";
  ModuleFolder module("memory=0\n");
  const ToolResult first = module.Host("walk", {archive_});
  ASSERT_NE(first.out.find(AllRight(kSmallItems)), std::string::npos) << first.out << first.err;
  const std::string db = module.cache() + "/tavu_s.db";
  const std::string untouched = ReadFile(db);
  const auto sql = [&](const std::string& statement) {
    return RunTool({"/usr/bin/sqlite3", db, statement});
  };
  ASSERT_EQ(sql("INSERT INTO entry (aidx, idx, size, completed) VALUES ((SELECT min(idx) FROM archive), 999, 0, 12345);")
                .status,
            0);
  const long root = std::atol(sql("SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_entry_1';").out.c_str());
  std::string torn = ReadFile(db);
  const std::size_t pageSize = (static_cast<unsigned char>(torn[16]) << 8) | static_cast<unsigned char>(torn[17]);
  ASSERT_GT(root, 1);
  ASSERT_LE(static_cast<std::size_t>(root) * pageSize, untouched.size());
  torn.replace((root - 1) * pageSize, pageSize, untouched, (root - 1) * pageSize, pageSize);
  WriteFile(db, torn);
  ASSERT_EQ(sql("PRAGMA quick_check;").out, "ok\n");
  ASSERT_NE(sql("PRAGMA integrity_check;").out, "ok\n");

  Contents other;
  for (int i = 0; i < 8; ++i) other["other" + std::to_string(i) + ".bin"] = NoiseBytes(50000, 600 + i);
  const std::string otherArchive = tmp_ / "other.7z";
  MakeArchive(otherArchive, tmp_ / "other-src", other, {"-ms=on", "-mx=1"});
  const ToolResult walk = module.Host("walk", {otherArchive});
  EXPECT_NE(walk.out.find(AllRight(other.size())), std::string::npos) << walk.out << walk.err;
  const ToolResult rows = RunTool({"/usr/bin/sqlite3", "-readonly", db,
                                   "SELECT count(*) FROM entry, archive WHERE entry.aidx = archive.idx AND "
                                   "archive.path = '" + otherArchive + "' AND entry.completed = 0;"});
  EXPECT_EQ(rows.out, std::to_string(other.size()) + "\n") << "the other archive's items were not cached";
}

}  // namespace
