// cache_stress: many hosts sharing one solid-cache folder, with the faults
// a user's machine produces, for a bounded time.
//
//   cache_stress --seconds N [--seed S] [--hosts K] [--verbose] [--plugin PATH] [--host PATH]
//
// Solid archives of generated "pictures" are made with /usr/bin/7z in a
// temporary folder (three LZMA2 ones, one whose block is a Delta filter and
// Copy, so that a rewrite keeps its length, and one plain Copy archive, which
// 7z makes non-solid). Host processes (spi-host walk, get, list and dump, and
// this program's own viewer, which walks through the exports and reports
// every block's digest) run on a copy of the module, several at once and
// some released at the same instant, all over one cache folder: most with
// memory=0, so that the disk tier is what they share, some with memory=1.
// Meanwhile the cache is cleared through the module's own terminal form
// (spi-host config), archives are rewritten (replaced, or overwritten in
// place with their size and modification time put back), hosts are killed
// at random, preferably while they decode, and others stopped (SIGSTOP) for
// a few seconds, stalls of holders that do not move; the cache folder is
// deleted now and then (and made again, empty), and where this runs as root
// a small tmpfs is mounted over it for a few seconds, which fills.
//
// What is checked:
// - every item a host gets has the bytes of that item in some version of the
//   archive that existed while the request ran, and every listing is wholly
//   that of one such version. A walk can only compare with the CRC of its
//   own record: a mismatch counts as a wrong item unless the archive was
//   rewritten during the walk (it lists once, and keeps its old records).
// - an item is the item of its record: the module must not answer a request
//   with the item of a file that is no longer the one its record describes
//   (the host knows a memory block's length only from the record);
// - decodes: each host has a terminal of its own, where the extractor shows
//   "tavu_s.spi: extracting i / n" once it decodes. When a decode ends with
//   every item of the archive complete in the index, another decode of the
//   archive needs a cause since the first of the two hosts started: a
//   clear, the folder deleted or covered by a tmpfs, a rewrite of it, or a
//   host working on it killed (a stall is no cause: the stopped host goes
//   on with its decode, which nobody else repeats);
// - at rest, a walk of every archive gets every item, and a second one
//   decodes nothing.
// The last line gives the counts; the exit status is 1 when any of these
// failed, or a host hung or crashed, or a sanitizer reported.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "tools/crc32.h"
#include "tools/plugin_api.h"

namespace fs = std::filesystem;

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();
constexpr char kSevenZip[] = "/usr/bin/7z";
constexpr char kProgressPrefix[] = "tavu_s.spi: extracting ";
// A host that has not ended after this long hangs (the bounds of the
// module's waits are 3 s and 10 s per request; a sanitized build is slow).
constexpr double kHostPatience = 150;
// Each prompt of the terminal form.
constexpr double kFormPatience = 30;

using Clock = std::chrono::steady_clock;
const Clock::time_point gStart = Clock::now();
double Now() {
  return std::chrono::duration<double>(Clock::now() - gStart).count();
}

volatile sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) {
  gInterrupted = 1;
}

// splitmix64: one seed gives the whole run.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  double Between(double low, double high) { return low + (high - low) * Unit(); }
  bool Chance(double p) { return Unit() < p; }

 private:
  std::uint64_t state_;
};

// ---- Bytes and their digests ----

struct Digest {
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
  std::uint64_t fnv = 0;
  bool operator==(const Digest& o) const { return size == o.size && crc == o.crc && fnv == o.fnv; }
};

std::uint64_t Fnv64(const void* data, std::size_t size) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ULL;
  return h;
}

Digest DigestOf(const void* data, std::size_t size) {
  return {static_cast<std::uint32_t>(size), host::Crc32(data, size), Fnv64(data, size)};
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A "picture": a gradient under 6 bits of noise, which LZMA shrinks a little
// and has to work for.
std::string Picture(std::uint64_t seed, std::uint32_t size) {
  std::string bytes(size, '\0');
  std::uint64_t x = seed | 1;
  const unsigned dx = 1 + static_cast<unsigned>(seed >> 8) % 5;
  const unsigned dy = static_cast<unsigned>(seed >> 16) % 7;
  for (std::uint32_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    bytes[i] = static_cast<char>((i % 256) * dx + (i / 256) * dy + (x & 63));
  }
  return bytes;
}

// ---- Child processes ----

// Runs a tool to its end with its output kept; its status, or -1.
int RunCapture(const std::vector<std::string>& argv, const std::string& cwd, std::string* out) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(pipefd[1], 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(pipefd[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out != nullptr) out->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a tool in the background with no output; its pid.
pid_t StartQuiet(const std::vector<std::string>& argv, const std::string& cwd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = 0;
  return path;
}

// ---- The viewer: a host walking an archive through the exports ----

// The archive's records, printed; false when it cannot be listed.
bool ListForViewer(host::Plugin& module, const std::string& archive, std::vector<host::fileInfo>* records) {
  host::HLOCAL block = nullptr;
  const int listed = module.getArchiveInfo(archive.c_str(), 0, 0, &block);
  std::printf("listing %d\n", listed);
  records->clear();
  if (listed == 0) {
    for (auto* r = static_cast<const host::fileInfo*>(block); r != nullptr && r->method[0] != 0; ++r)
      records->push_back(*r);
  }
  platform::LocalRelease(block);
  for (const host::fileInfo& r : *records) {
    std::printf("record %u %u %08x %.*s\n", r.position, r.filesize, r.crc, static_cast<int>(strnlen(r.filename, 200)),
                r.filename);
  }
  std::fflush(stdout);
  return listed == 0;
}

// Prints the listing and, for every item got, its position, result and
// digest, one line each and flushed at once: a killed viewer leaves the
// lines of what it had. A memory block's length is known only from the
// record, so after a failed request (which is how the module tells that the
// file is no longer the one listed) the viewer lists the archive again, as a
// careful host does, before it asks for more.
int ViewerMain(const std::string& plugin, const std::string& archive, int rounds, std::uint64_t order) {
  host::Plugin module;
  if (!module.Load(plugin.c_str()) || module.getFile == nullptr) {
    std::printf("load failed\n");
    return 2;
  }
  Random random(order);
  for (int round = 0; round < rounds; ++round) {
    std::vector<host::fileInfo> records;
    if (!ListForViewer(module, archive, &records)) continue;
    // Some viewers jump about, as a user does.
    std::vector<std::size_t> sequence(records.size());
    for (std::size_t i = 0; i < sequence.size(); ++i) sequence[i] = i;
    if (order % 3 == 0) {
      for (std::size_t i = sequence.size(); i > 1; --i) std::swap(sequence[i - 1], sequence[random.Below(i)]);
    }
    for (const std::size_t i : sequence) {
      if (i >= records.size()) continue;
      const host::fileInfo r = records[i];
      host::HLOCAL item = nullptr;
      const int code = module.getFile(archive.c_str(), static_cast<std::int32_t>(r.position), &item, 0x100, nullptr, 0);
      Digest d;
      // Never past the block, whatever the module gave.
      const std::size_t usable = item != nullptr ? malloc_usable_size(item) : 0;
      if (code == 0 && item != nullptr) d = DigestOf(item, std::min<std::size_t>(r.filesize, usable));
      // A block that is not the record's item is kept whole (as far as it
      // can be told), for the stress run to tell which item it is.
      std::string kept = "-";
      if (code == 0 && item != nullptr && (usable < r.filesize || d.crc != r.crc)) {
        kept = "block" + std::to_string(r.position) + "." + std::to_string(random.Next() % 1000000) + ".bin";
        WriteWholeFile(kept, std::string(static_cast<const char*>(item), usable));
      }
      platform::LocalRelease(item);
      std::printf("item %u %d %u %08x %016" PRIx64 " %zu %s\n", r.position, code, d.size, d.crc, d.fnv, usable,
                  kept.c_str());
      std::fflush(stdout);
      if (code != 0) ListForViewer(module, archive, &records);
    }
  }
  return 0;
}

// ---- The stress run ----

struct Item {
  std::string name;
  Digest digest;
};

struct Version {
  std::vector<Item> items;  // by position in the archive
  double begin = 0;
  double end = kForever;
};

// Lzma2Blocks: solid blocks of a few items each, which a run decodes from
// the asked item's block.
enum class ArchiveKind { Lzma2, Lzma2Blocks, DeltaCopy, PlainCopy };

struct Archive {
  std::string name;
  std::string path;
  ArchiveKind kind;
  std::vector<std::string> itemNames;
  // Whether each version gives its items new sizes; otherwise they keep
  // `fixedSizes` (as the Copy kinds must, to keep their length).
  bool sizesVary = false;
  std::vector<std::uint32_t> fixedSizes;
  // Each version names its items anew: an item served under the record of
  // another version then shows in its name too.
  bool namesVary = false;
  std::vector<Version> versions;
  // When a rewrite ran, from its first change of the file to its last.
  std::vector<std::pair<double, double>> rewrites;
  std::vector<double> kills;  // of hosts working on it
  // From start to end (or for ever) of every host working on it.
  std::vector<std::pair<double, double>> hosts;
  bool keepsLength() const { return kind != ArchiveKind::Lzma2 && kind != ArchiveKind::Lzma2Blocks; }
  bool solid() const { return kind != ArchiveKind::PlainCopy; }
};

enum class HostKind { Viewer, Walk, GetToFolder, GetToMemory, List, Dump, Form };
const char* KindName(HostKind kind) {
  switch (kind) {
    case HostKind::Viewer: return "viewer";
    case HostKind::Walk: return "walk";
    case HostKind::GetToFolder: return "get-folder";
    case HostKind::GetToMemory: return "get-memory";
    case HostKind::List: return "list";
    case HostKind::Dump: return "dump";
    case HostKind::Form: return "clear";
  }
  return "?";
}

struct Decode {
  int archive;
  int child;
  double hostStart;  // when the decoding host was started
  double start;
  double end = -1;
  int last = 0;
  int count = 0;
  bool complete = false;
};

struct Child {
  int id = 0;
  pid_t pid = -1;
  HostKind kind = HostKind::Viewer;
  int archive = -1;
  int memory = 0;
  int position = 0;
  std::string dir;
  int master = -1;
  double start = 0;
  double killedAt = -1;
  double stalledUntil = -1;  // stopped until then
  bool atRest = false;  // one of the walks at rest
  // The terminal: what was shown, and the line being written.
  std::string transcript;
  std::string segment;
  int decode = -1;  // the decode under way, in Stress::decodes_
  // The terminal form's progress.
  int formStep = 0;
  std::size_t consumed = 0;
  double stepSince = 0;
  int clear = -1;
  std::size_t span = 0;  // in the archive's hosts
};

struct RewriteJob {
  pid_t pid = -1;
  int archive = -1;
  std::string stage;
  std::string staged;
  std::vector<Item> items;  // expected, by name order
};

class Stress {
 public:
  Stress(double seconds, std::uint64_t seed, int hosts, bool verbose, std::string plugin, std::string hostTool)
      : seconds_(seconds),
        seed_(seed),
        hosts_(hosts),
        verbose_(verbose),
        random_(seed),
        plugin_(std::move(plugin)),
        hostTool_(std::move(hostTool)) {}
  ~Stress() {
    for (auto& [pid, child] : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (job_.pid > 0) {
      ::kill(job_.pid, SIGKILL);
      ::waitpid(job_.pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  int Run();

 private:
  bool SetUp();
  bool MakeVersion(Archive& archive, bool first);
  std::vector<std::string> SevenZipArgs(const Archive& archive, const std::string& out) const;
  bool WriteSources(Archive& archive, const std::string& stage, std::vector<Item>* items);
  bool ReadVersion(const std::string& archivePath, const std::vector<Item>& expected, Version* version);
  void StartRewrite();
  void FinishRewrite(int status);

  void Schedule(double now);
  void StartHosts(int count, bool sameArchive);
  // With a barrier (a pipe), the process waits before exec until the
  // pipe's write end is closed.
  Child& Launch(HostKind kind, int archive, int memory, const int* barrier, bool atRest = false);
  std::vector<std::string> ArgvOf(const Child& child);
  void KillOne(double now);
  // Stops a host for a few seconds; goes on with those whose time is up.
  void StallOne(double now);
  void ResumeStalled(double now, bool all);
  // The cache folder deleted and made again, empty; a small tmpfs over it
  // for a few seconds (root only).
  void DeleteFolder(double now);
  void CoverFolder(double now);
  void UncoverFolder(double now);
  void StartClear();

  void Pump(int timeoutMs);
  void Feed(Child& child, const char* data, std::size_t size);
  void Segment(Child& child, const std::string& text, double now);
  void StepForm(Child& child, double now);
  void Reaped(pid_t pid, int status);
  void Verify(Child& child, double end);
  void VerifyViewer(Child& child, const std::string& out, double end);
  void VerifyWalk(Child& child, const std::string& out, const std::string& err, double end);
  void VerifyFile(Child& child, const std::string& path, int position, double end);
  void VerifyListing(Child& child, const std::vector<std::pair<int, Item>>& records, double end);
  void TallyFailures(const std::string& err);
  void CheckDoubleDecode(const Decode& decode);
  std::vector<const Version*> ValidVersions(const Archive& archive, double from, double to) const;
  bool IsItemOfAnotherVersion(const std::vector<const Version*>& valid, int position, const std::string& bytes) const;
  bool CompleteInIndex(const Archive& archive, int count);

  bool RestingWalks();
  // With --verbose, every event as it happens.
  template <class... Args>
  void Log(const char* format, Args... args) {
    if (!verbose_) return;
    std::fprintf(stderr, "%8.3f ", Now());
    std::fprintf(stderr, format, args...);
    std::fputc('\n', stderr);
  }
  void ReportIndex();

  // Settings
  const double seconds_;
  const std::uint64_t seed_;
  const int hosts_;
  const bool verbose_;
  Random random_;
  std::string plugin_;
  std::string hostTool_;
  std::string self_;
  std::string root_;
  std::string module_;
  std::string cache_;

  std::vector<Archive> archives_;
  std::map<pid_t, Child> children_;
  std::vector<Decode> decodes_;
  std::vector<std::pair<double, double>> clears_;
  RewriteJob job_;
  int nextId_ = 0;
  double nextStart_ = 0, nextKill_ = 0, nextClear_ = 0, nextRewrite_ = 0;
  double nextStall_ = 0, nextDelete_ = 0, nextCover_ = 0;
  bool clearRunning_ = false;
  int cover_ = -1;       // the clear span of the tmpfs over the folder, while it is mounted
  bool mayCover_ = true;  // false once a tmpfs could not be mounted

  // Counts
  long processes_ = 0, kills_ = 0, clearsDone_ = 0, rewrites_ = 0, sameSizeAndTime_ = 0;
  long stalls_ = 0, deletions_ = 0, covers_ = 0;
  long itemsChecked_ = 0, wrongItems_ = 0, walkMismatches_ = 0, staleWalkItems_ = 0, staleRecordServes_ = 0,
       listingsChecked_ = 0, wrongListings_ = 0;
  long doubleDecodes_ = 0, restingDecodes_ = 0, hung_ = 0, crashes_ = 0, sanitizerReports_ = 0;
  long restingFailures_ = 0, clearErrors_ = 0, setupErrors_ = 0;
  std::map<std::string, long> failures_;
};

// ---- Archives ----

std::vector<std::string> Stress::SevenZipArgs(const Archive& archive, const std::string& out) const {
  std::vector<std::string> argv = {kSevenZip, "a", "-bd", "-y", "-t7z"};
  switch (archive.kind) {
    case ArchiveKind::Lzma2: argv.insert(argv.end(), {"-m0=LZMA2", "-mx=1", "-ms=on", "-mmt=1"}); break;
    case ArchiveKind::Lzma2Blocks: argv.insert(argv.end(), {"-m0=LZMA2", "-mx=1", "-ms=5f", "-mmt=1"}); break;
    case ArchiveKind::DeltaCopy:
      // 7z makes no solid block of the Copy method alone; a Delta filter in
      // front keeps every byte's place, so a rewrite keeps the length.
      argv.insert(argv.end(), {"-m0=Delta:1", "-m1=Copy", "-mhc=off", "-ms=on"});
      break;
    case ArchiveKind::PlainCopy: argv.insert(argv.end(), {"-m0=Copy", "-mhc=off", "-ms=on"}); break;
  }
  argv.push_back(out);
  argv.insert(argv.end(), archive.itemNames.begin(), archive.itemNames.end());
  return argv;
}

// The items of a new version below `stage`, every file with the same time in
// every version (so that a Copy archive of the same sizes has the same length).
bool Stress::WriteSources(Archive& archive, const std::string& stage, std::vector<Item>* items) {
  std::error_code error;
  fs::create_directories(stage, error);
  items->clear();
  if (archive.namesVary) {
    for (std::size_t i = 0; i < archive.itemNames.size(); ++i) {
      char name[48];
      std::snprintf(name, sizeof name, "pic%03zu-%zu.bmp", i, archive.versions.size());
      archive.itemNames[i] = name;
    }
  }
  for (std::size_t i = 0; i < archive.itemNames.size(); ++i) {
    const std::uint32_t size =
        archive.sizesVary ? static_cast<std::uint32_t>(48 * 1024 + random_.Below(160 * 1024)) : archive.fixedSizes[i];
    const std::string bytes = Picture(random_.Next(), size);
    const std::string path = stage + "/" + archive.itemNames[i];
    if (!WriteWholeFile(path, bytes)) return false;
    const struct timespec times[2] = {{1600000000 + static_cast<time_t>(i), 0},
                                      {1600000000 + static_cast<time_t>(i), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    items->push_back({archive.itemNames[i], DigestOf(bytes.data(), bytes.size())});
  }
  return true;
}

// The version as 7z lists it, checked against what was written: positions
// are the archive's own order.
bool Stress::ReadVersion(const std::string& archivePath, const std::vector<Item>& expected, Version* version) {
  std::string out;
  if (RunCapture({kSevenZip, "l", "-slt", "-bd", archivePath}, "", &out) != 0) return false;
  std::map<std::string, Digest> byName;
  for (const Item& item : expected) byName[item.name] = item.digest;
  std::istringstream lines(out);
  std::string line;
  bool inItems = false;
  version->items.clear();
  while (std::getline(lines, line)) {
    if (line == "----------") inItems = true;
    if (!inItems || line.rfind("Path = ", 0) != 0) continue;
    const std::string name = line.substr(7);
    const auto found = byName.find(name);
    if (found == byName.end()) return false;
    version->items.push_back({name, found->second});
  }
  return version->items.size() == expected.size();
}

bool Stress::MakeVersion(Archive& archive, bool first) {
  const std::string stage = root_ + "/stage/" + archive.name + "." + std::to_string(archive.versions.size());
  std::vector<Item> items;
  if (!WriteSources(archive, stage, &items)) return false;
  const std::string staged = stage + ".7z";
  if (first) {
    if (RunCapture(SevenZipArgs(archive, staged), stage, nullptr) != 0) return false;
    Version version;
    if (!ReadVersion(staged, items, &version)) return false;
    std::error_code error;
    fs::remove_all(stage, error);
    if (::rename(staged.c_str(), archive.path.c_str()) != 0) return false;
    version.begin = Now();
    archive.versions.push_back(version);
    return true;
  }
  job_.pid = StartQuiet(SevenZipArgs(archive, staged), stage);
  job_.archive = static_cast<int>(&archive - archives_.data());
  job_.stage = stage;
  job_.staged = staged;
  job_.items = items;
  return job_.pid > 0;
}

void Stress::StartRewrite() {
  Archive& archive = archives_[random_.Below(archives_.size())];
  if (!MakeVersion(archive, false)) {
    std::fprintf(stderr, "cache_stress: a new version of %s could not be made\n", archive.name.c_str());
    ++setupErrors_;
  }
}

// A Copy archive is written over in place (the same file, its size and
// modification time kept, as a tool that restores times does); the others
// are replaced by a new file under the name.
void Stress::FinishRewrite(int status) {
  Archive& archive = archives_[job_.archive];
  const RewriteJob job = job_;
  job_ = RewriteJob();
  std::error_code error;
  Version version;
  if (status != 0 || !ReadVersion(job.staged, job.items, &version)) {
    std::fprintf(stderr, "cache_stress: 7z failed on a new version of %s\n", archive.name.c_str());
    ++setupErrors_;
    fs::remove_all(job.stage, error);
    fs::remove(job.staged, error);
    return;
  }
  fs::remove_all(job.stage, error);
  struct stat before {};
  struct stat staged {};
  if (::stat(archive.path.c_str(), &before) != 0 || ::stat(job.staged.c_str(), &staged) != 0) {
    ++setupErrors_;
    return;
  }
  Version& old = archive.versions.back();
  if (archive.keepsLength()) {
    std::string bytes;
    if (staged.st_size != before.st_size || !ReadWholeFile(job.staged, &bytes)) {
      std::fprintf(stderr, "cache_stress: the new version of %s is %lld bytes, the old %lld\n", archive.name.c_str(),
                   static_cast<long long>(staged.st_size), static_cast<long long>(before.st_size));
      ++setupErrors_;
      fs::remove(job.staged, error);
      return;
    }
    const double begin = Now();
    const int fd = ::open(archive.path.c_str(), O_WRONLY | O_CLOEXEC);
    bool written = fd >= 0;
    // In pieces, as a copy does: readers meanwhile see a file that is
    // neither version.
    for (std::size_t done = 0; written && done < bytes.size();) {
      const std::size_t piece = std::min<std::size_t>(256 * 1024, bytes.size() - done);
      const ssize_t n = ::pwrite(fd, bytes.data() + done, piece, static_cast<off_t>(done));
      written = n > 0;
      done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (fd >= 0) ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, archive.path.c_str(), times, 0);
    struct stat after {};
    const bool same = ::stat(archive.path.c_str(), &after) == 0 && after.st_size == before.st_size &&
                      after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                      after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && after.st_ino == before.st_ino;
    const double end = Now();
    fs::remove(job.staged, error);
    if (!written || !same) {
      std::fprintf(stderr, "cache_stress: %s was not rewritten with its size and time kept\n", archive.name.c_str());
      ++setupErrors_;
    } else {
      ++sameSizeAndTime_;
    }
    old.end = end;
    version.begin = begin;
    archive.rewrites.push_back({begin, end});
    Log("rewrote %s in place, size and time kept (%.3f to %.3f)", archive.name.c_str(), begin, end);
  } else {
    const double at = Now();
    if (::rename(job.staged.c_str(), archive.path.c_str()) != 0) {
      ++setupErrors_;
      return;
    }
    old.end = at;
    version.begin = at;
    archive.rewrites.push_back({at, at});
    Log("replaced %s", archive.name.c_str());
  }
  archive.versions.push_back(version);
  ++rewrites_;
}

bool Stress::SetUp() {
  self_ = SelfPath();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/cache_stress.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  root_ = pattern;
  std::error_code error;
  for (const char* folder : {"/module", "/cache", "/archives", "/stage", "/work", "/tmp", "/xdg-cache"})
    fs::create_directories(root_ + folder, error);
  module_ = root_ + "/module/tavu_s.spi";
  cache_ = root_ + "/cache/";
  fs::copy_file(plugin_, module_, error);
  if (error) {
    std::fprintf(stderr, "cache_stress: cannot copy %s: %s\n", plugin_.c_str(), error.message().c_str());
    return false;
  }
  // Per-user settings, one folder for each memory tier used; both name the
  // same cache folder.
  for (int memory : {0, 1}) {
    const std::string folder = root_ + "/config" + std::to_string(memory) + "/tavu";
    fs::create_directories(folder, error);
    WriteWholeFile(folder + "/tavu_s.spi.ini",
                   "[tavu_s]\nmemory=" + std::to_string(memory) + "\ndisk=-1\nfolder=" + cache_ + "\n");
  }
  struct Plan {
    const char* name;
    ArchiveKind kind;
    int items;
    bool sizesVary;
    bool namesVary;
  };
  const Plan plans[] = {{"shots1.7z", ArchiveKind::Lzma2, 32, true, false},
                        {"shots2.7z", ArchiveKind::Lzma2, 28, true, true},
                        {"shots3.7z", ArchiveKind::Lzma2, 36, false, false},
                        {"albums.7z", ArchiveKind::Lzma2Blocks, 30, true, false},
                        {"frames.7z", ArchiveKind::DeltaCopy, 24, false, false},
                        {"stills.7z", ArchiveKind::PlainCopy, 12, false, false}};
  for (const Plan& plan : plans) {
    Archive archive;
    archive.name = plan.name;
    archive.path = root_ + "/archives/" + plan.name;
    archive.kind = plan.kind;
    archive.sizesVary = plan.sizesVary;
    archive.namesVary = plan.namesVary;
    for (int i = 0; i < plan.items; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "pic%03d.bmp", i);
      archive.itemNames.push_back(name);
      archive.fixedSizes.push_back(static_cast<std::uint32_t>(64 * 1024 + random_.Below(96 * 1024)));
    }
    archives_.push_back(archive);
  }
  for (Archive& archive : archives_) {
    if (!MakeVersion(archive, true)) {
      std::fprintf(stderr, "cache_stress: cannot make %s\n", archive.name.c_str());
      return false;
    }
  }
  return true;
}

// ---- Hosts ----

std::vector<std::string> Stress::ArgvOf(const Child& child) {
  const std::string& archive = child.archive >= 0 ? archives_[child.archive].path : std::string();
  const std::string out = child.dir + "/out";
  switch (child.kind) {
    case HostKind::Viewer:
      return {self_,
              "--viewer",
              module_,
              archive,
              child.atRest ? "1" : std::to_string(1 + random_.Below(2)),
              std::to_string(random_.Next())};
    case HostKind::Walk:
      // Some hosts prefer the wide exports.
      if (random_.Chance(0.3)) return {hostTool_, "walk", module_, "--wide", archive};
      if (random_.Chance(0.3)) return {hostTool_, "walk", module_, archive, "--times", "2"};
      return {hostTool_, "walk", module_, archive};
    case HostKind::GetToFolder: return {hostTool_, "get", module_, archive, std::to_string(child.position), out};
    case HostKind::GetToMemory: return {hostTool_, "get", module_, archive, std::to_string(child.position)};
    case HostKind::List: return {hostTool_, "list", module_, archive};
    case HostKind::Dump: return {hostTool_, "dump", module_, archive, out};
    case HostKind::Form: return {hostTool_, "config", module_};
  }
  return {};
}

// A process on a terminal of its own, its output in its folder.
Child& Stress::Launch(HostKind kind, int archive, int memory, const int* barrier, bool atRest) {
  Child child;
  child.id = nextId_++;
  child.kind = kind;
  child.archive = archive;
  child.memory = memory;
  child.atRest = atRest;
  if (archive >= 0) child.position = static_cast<int>(random_.Below(archives_[archive].itemNames.size()));
  child.dir = root_ + "/work/" + std::to_string(child.id);
  std::error_code error;
  fs::create_directories(child.dir + "/out", error);
  const std::vector<std::string> argv = ArgvOf(child);
  const std::string config = "XDG_CONFIG_HOME=" + root_ + "/config" + std::to_string(memory);
  const std::string tmp = "TMPDIR=" + root_ + "/tmp";
  const std::string cacheHome = "XDG_CACHE_HOME=" + root_ + "/xdg-cache";
  const std::string cwd = child.dir + "/out";
  const std::string outFile = child.dir + "/stdout";
  const std::string errFile = child.dir + "/stderr";
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (barrier != nullptr) {
      // Every process of the batch holds a copy of the write end until it
      // lets go of its own here; the last one goes with the parent's.
      ::close(barrier[1]);
      char c;
      while (::read(barrier[0], &c, 1) < 0 && errno == EINTR) {
      }
    }
    ::putenv(const_cast<char*>(config.c_str()));
    ::putenv(const_cast<char*>(tmp.c_str()));
    ::putenv(const_cast<char*>(cacheHome.c_str()));
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard input stays on the terminal: with no descriptor of it left
    // open, the terminal would hang up.
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) {
    std::fprintf(stderr, "cache_stress: forkpty: %s\n", std::strerror(errno));
    ++setupErrors_;
    static Child none;
    return none;
  }
  // Later children must not hold this terminal open.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  child.pid = pid;
  child.master = master;
  child.start = Now();
  child.stepSince = child.start;
  ++processes_;
  if (archive >= 0) {
    child.span = archives_[archive].hosts.size();
    archives_[archive].hosts.push_back({child.start, kForever});
  }
  Log("start %s %d pid %d %s memory=%d%s", KindName(kind), child.id, static_cast<int>(pid),
      archive >= 0 ? archives_[archive].name.c_str() : "-", memory, barrier != nullptr ? " (batch)" : "");
  return children_[pid] = child;
}

void Stress::StartHosts(int count, bool sameArchive) {
  // All of them wait on one pipe and go when it is closed.
  int barrier[2] = {-1, -1};
  if (count > 1 && ::pipe2(barrier, O_CLOEXEC) != 0) return;
  const int shared = static_cast<int>(random_.Below(archives_.size()));
  for (int i = 0; i < count; ++i) {
    int archive = sameArchive ? shared : static_cast<int>(random_.Below(archives_.size()));
    // The plain Copy archive has no solid block: it is given less often.
    if (!archives_[archive].solid() && random_.Chance(0.6)) archive = static_cast<int>(random_.Below(4));
    const std::uint64_t pick = random_.Below(100);
    HostKind kind = pick < 34   ? HostKind::Viewer
                    : pick < 56 ? HostKind::Walk
                    : pick < 70 ? HostKind::GetToFolder
                    : pick < 80 ? HostKind::GetToMemory
                    : pick < 90 ? HostKind::List
                                : HostKind::Dump;
    // spi-host walk takes each block's length from the record it listed at
    // its start, which a rewrite of the archive leaves behind: it is given
    // only archives whose items keep their sizes, so that it never reads
    // past a block.
    if (kind == HostKind::Walk && archives_[archive].sizesVary) kind = HostKind::Viewer;
    Launch(kind, archive, random_.Chance(0.25) ? 1 : 0, barrier[0] >= 0 ? barrier : nullptr);
  }
  if (barrier[0] >= 0) {
    ::close(barrier[0]);
    ::close(barrier[1]);
  }
}

void Stress::StartClear() {
  Child& child = Launch(HostKind::Form, -1, 0, nullptr);
  if (child.pid <= 0) return;
  clearRunning_ = true;
  child.clear = static_cast<int>(clears_.size());
  clears_.push_back({child.start, kForever});
}

void Stress::KillOne(double now) {
  std::vector<Child*> hosts, decoding;
  for (auto& [pid, child] : children_) {
    if (child.killedAt >= 0 || child.atRest) continue;
    if (child.kind == HostKind::Form) {
      // Now and then the clearing process goes in the middle of its clear.
      if (child.formStep == 3 && random_.Chance(0.2)) hosts.push_back(&child);
      continue;
    }
    hosts.push_back(&child);
    if (child.decode >= 0) decoding.push_back(&child);
  }
  if (hosts.empty()) return;
  Child* victim = !decoding.empty() && random_.Chance(0.75) ? decoding[random_.Below(decoding.size())]
                                                            : hosts[random_.Below(hosts.size())];
  ::kill(victim->pid, SIGKILL);
  victim->killedAt = now;
  Log("kill %s %d%s", KindName(victim->kind), victim->id, victim->decode >= 0 ? " (decoding)" : "");
  if (victim->archive >= 0) archives_[victim->archive].kills.push_back(now);
  ++kills_;
}

void Stress::StallOne(double now) {
  std::vector<Child*> hosts, decoding;
  for (auto& [pid, child] : children_) {
    if (child.killedAt >= 0 || child.atRest || child.stalledUntil >= 0 || child.kind == HostKind::Form) continue;
    hosts.push_back(&child);
    if (child.decode >= 0) decoding.push_back(&child);
  }
  if (hosts.empty()) return;
  Child* victim = !decoding.empty() && random_.Chance(0.75) ? decoding[random_.Below(decoding.size())]
                                                            : hosts[random_.Below(hosts.size())];
  ::kill(victim->pid, SIGSTOP);
  victim->stalledUntil = now + random_.Between(1.0, 5.0);
  Log("stall %s %d%s", KindName(victim->kind), victim->id, victim->decode >= 0 ? " (decoding)" : "");
  ++stalls_;
}

void Stress::ResumeStalled(double now, bool all) {
  for (auto& [pid, child] : children_) {
    if (child.stalledUntil < 0 || (!all && now < child.stalledUntil)) continue;
    ::kill(pid, SIGCONT);
    child.stalledUntil = -1;
    Log("resume %s %d", KindName(child.kind), child.id);
  }
}

void Stress::DeleteFolder(double now) {
  if (cover_ >= 0) return;
  std::error_code ignored;
  fs::remove_all(cache_, ignored);
  fs::create_directories(cache_, ignored);
  fs::permissions(cache_, fs::perms::owner_all, ignored);
  // Whatever was kept is gone: a decode after it needs no other cause.
  clears_.push_back({now, now});
  Log("folder deleted");
  ++deletions_;
}

void Stress::CoverFolder(double now) {
  if (cover_ >= 0 || !mayCover_) return;
  if (::mount("cache-stress", cache_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0) {
    mayCover_ = false;
    return;
  }
  cover_ = static_cast<int>(clears_.size());
  clears_.push_back({now, kForever});
  Log("folder covered by a small tmpfs");
  ++covers_;
}

void Stress::UncoverFolder(double now) {
  if (cover_ < 0) return;
  ::umount2(cache_.c_str(), MNT_DETACH);
  clears_[static_cast<std::size_t>(cover_)].second = now;
  cover_ = -1;
  Log("folder uncovered");
}

void Stress::Schedule(double now) {
  int running = 0;
  for (const auto& [pid, child] : children_)
    if (child.kind != HostKind::Form) ++running;
  if (running < hosts_ && now >= nextStart_) {
    if (random_.Chance(0.3)) {
      StartHosts(2 + static_cast<int>(random_.Below(3)), random_.Chance(0.7));
    } else {
      StartHosts(1, false);
    }
    nextStart_ = now + random_.Between(0.0, 0.08);
  }
  if (now >= nextKill_) {
    KillOne(now);
    nextKill_ = now + random_.Between(0.15, 0.6);
  }
  if (now >= nextClear_ && !clearRunning_) {
    StartClear();
    nextClear_ = now + random_.Between(2.0, 5.0);
  }
  if (now >= nextRewrite_ && job_.pid <= 0) {
    StartRewrite();
    nextRewrite_ = now + random_.Between(1.0, 3.5);
  }
  ResumeStalled(now, false);
  if (now >= nextStall_) {
    StallOne(now);
    nextStall_ = now + random_.Between(1.0, 4.0);
  }
  if (now >= nextDelete_) {
    DeleteFolder(now);
    nextDelete_ = now + random_.Between(6.0, 15.0);
  }
  if (cover_ >= 0 && now >= nextCover_) {
    UncoverFolder(now);
    nextCover_ = now + random_.Between(6.0, 15.0);
  } else if (cover_ < 0 && now >= nextCover_) {
    CoverFolder(now);
    nextCover_ = now + random_.Between(1.0, 4.0);
  }
}

// ---- What the hosts show and leave ----

void Stress::Pump(int timeoutMs) {
  std::vector<pollfd> polls;
  std::vector<pid_t> owners;
  for (auto& [pid, child] : children_) {
    if (child.master < 0) continue;
    polls.push_back({child.master, POLLIN, 0});
    owners.push_back(pid);
  }
  if (!polls.empty()) {
    ::poll(polls.data(), polls.size(), timeoutMs);
  } else {
    ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
  }
  for (std::size_t i = 0; i < polls.size(); ++i) {
    if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    Child& child = children_[owners[i]];
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(child.master, buffer, sizeof buffer);
      if (n > 0) {
        Feed(child, buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // EIO: every process of the terminal has closed its side.
      ::close(child.master);
      child.master = -1;
      break;
    }
  }
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    if (pid == job_.pid) {
      FinishRewrite(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      continue;
    }
    Reaped(pid, status);
  }
  const double now = Now();
  for (auto& [pid, child] : children_) {
    if (child.kind == HostKind::Form) StepForm(child, now);
    if (child.killedAt < 0 && now - child.start > kHostPatience) {
      std::fprintf(stderr, "cache_stress: %s %d (%s) did not end in %.0f s\n", KindName(child.kind), child.id,
                   child.archive >= 0 ? archives_[child.archive].name.c_str() : "", kHostPatience);
      ++hung_;
      ::kill(pid, SIGKILL);
      child.killedAt = now;
    }
  }
}

void Stress::Feed(Child& child, const char* data, std::size_t size) {
  const double now = Now();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (child.kind == HostKind::Form) {
      if (c != '\r') child.transcript += c;
      continue;
    }
    if (c == '\r' || c == '\n') {
      Segment(child, child.segment, now);
      child.segment.clear();
    } else if (child.segment.size() < 256) {
      child.segment += c;
    }
  }
}

// One piece of the progress line: "tavu_s.spi: extracting i / n" as the run
// moves, and spaces only where the run ends and clears it.
void Stress::Segment(Child& child, const std::string& text, double now) {
  if (text.rfind(kProgressPrefix, 0) == 0) {
    int index = -1, count = -1;
    if (std::sscanf(text.c_str() + std::strlen(kProgressPrefix), "%d / %d", &index, &count) != 2) return;
    if (child.decode < 0) {
      Decode decode;
      decode.archive = child.archive;
      decode.child = child.id;
      decode.hostStart = child.start;
      decode.start = now;
      decode.count = count;
      child.decode = static_cast<int>(decodes_.size());
      Log("decode by %s %d of %s", KindName(child.kind), child.id, archives_[child.archive].name.c_str());
      CheckDoubleDecode(decode);
      decodes_.push_back(decode);
    }
    Decode& decode = decodes_[child.decode];
    decode.last = std::max(decode.last, index);
    return;
  }
  if (!text.empty() && text.find_first_not_of(' ') == std::string::npos && child.decode >= 0) {
    Decode& decode = decodes_[child.decode];
    decode.end = now;
    // The terminal cannot tell a run that decoded its last item from one
    // stopped just before it (the line shows before the stop is looked at):
    // the index says whether every item is complete on disk now.
    decode.complete = decode.last == decode.count - 1 && CompleteInIndex(archives_[child.archive], decode.count);
    child.decode = -1;
    Log("decode by %d of %s ended at %d / %d%s", child.id, archives_[child.archive].name.c_str(), decode.last,
        decode.count, decode.complete ? ", complete" : "");
  }
}

// A decode of an archive that the index held complete when an earlier
// decode ended needs a cause since the first of the two hosts started
// (either may have opened the archive before a rewrite): a clear, a
// rewrite, or a host working on the archive killed. A rewrite before that
// counts too while a host that had the archive open before it still ran
// when the earlier decode ended: seeing the change, it drops what the cache
// holds under the archive's key, which a rewrite with size and time kept
// shares with the new file.
void Stress::CheckDoubleDecode(const Decode& decode) {
  const Decode* earlier = nullptr;
  for (auto it = decodes_.rbegin(); it != decodes_.rend(); ++it) {
    if (it->archive == decode.archive && it->complete && it->end >= 0) {
      earlier = &*it;
      break;
    }
  }
  if (earlier == nullptr) return;
  const double from = std::min(earlier->hostStart, decode.hostStart);
  const double to = decode.start;
  const auto overlaps = [&](const std::pair<double, double>& span) { return span.first <= to && span.second >= from; };
  for (const auto& span : clears_)
    if (overlaps(span)) return;
  const Archive& archive = archives_[decode.archive];
  for (const auto& span : archive.rewrites) {
    if (overlaps(span)) return;
    if (span.first > to) continue;
    for (const auto& host : archive.hosts)
      if (host.first <= span.second && host.second >= earlier->end) return;
  }
  for (const double at : archive.kills)
    if (at >= from && at <= to) return;
  ++doubleDecodes_;
  std::fprintf(stderr,
               "cache_stress: %s decoded again by host %d at %.3f s; host %d decoded it whole (%.3f to %.3f s), "
               "no clear, rewrite or kill since %.3f s\n",
               archive.name.c_str(), decode.child, decode.start, earlier->child, earlier->start, earlier->end, from);
}

// The terminal form: s, l, yes, then cancel both forms.
void Stress::StepForm(Child& child, double now) {
  static const struct {
    const char* prompt;
    const char* answer;
  } kSteps[] = {{"config> ", "s"}, {"solid> ", "l"}, {"[yes/no] ", "yes"}, {"solid> ", "c"}, {"config> ", "c"}};
  if (child.formStep >= 5 || child.killedAt >= 0 || child.master < 0) return;
  const auto at = child.transcript.find(kSteps[child.formStep].prompt, child.consumed);
  if (at == std::string::npos) {
    if (now - child.stepSince > kFormPatience) {
      std::fprintf(stderr, "cache_stress: the terminal form waited for \"%s\" for %.0f s\n",
                   kSteps[child.formStep].prompt, kFormPatience);
      ++hung_;
      ::kill(child.pid, SIGKILL);
      child.killedAt = now;
    }
    return;
  }
  child.consumed = at + std::strlen(kSteps[child.formStep].prompt);
  const std::string line = std::string(kSteps[child.formStep].answer) + "\n";
  if (::write(child.master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
  ++child.formStep;
  child.stepSince = now;
  if (child.formStep == 3) Log("clear asked by %d", child.id);
}

void Stress::Reaped(pid_t pid, int status) {
  auto found = children_.find(pid);
  if (found == children_.end()) return;
  Child& child = found->second;
  const double end = Now();
  // What the terminal still holds.
  if (child.master >= 0) {
    char buffer[16384];
    ssize_t n;
    while ((n = ::read(child.master, buffer, sizeof buffer)) > 0) Feed(child, buffer, static_cast<std::size_t>(n));
    ::close(child.master);
    child.master = -1;
  }
  if (!child.segment.empty()) Segment(child, child.segment, end);
  if (child.decode >= 0) decodes_[child.decode].end = -1;  // never ended: not complete
  child.decode = -1;

  if (child.archive >= 0) archives_[child.archive].hosts[child.span].second = end;
  if (child.kind == HostKind::Form) {
    clearRunning_ = false;
    clears_[child.clear].second = end;
    if (child.formStep >= 3) ++clearsDone_;
    if (child.transcript.find("could not be cleared") != std::string::npos) {
      ++clearErrors_;
      std::fprintf(stderr, "cache_stress: the clear failed:%s\n",
                   child.transcript.substr(child.transcript.find("could not be cleared")).c_str());
    }
  }
  const bool killed = child.killedAt >= 0;
  Log("end %s %d status %d", KindName(child.kind), child.id,
      WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
  if (!killed && WIFSIGNALED(status)) {
    ++crashes_;
    std::fprintf(stderr, "cache_stress: %s %d ended by signal %d\n", KindName(child.kind), child.id, WTERMSIG(status));
  }
  std::string err;
  ReadWholeFile(child.dir + "/stderr", &err);
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    if (err.find(report) != std::string::npos) {
      ++sanitizerReports_;
      std::fprintf(stderr, "cache_stress: %s %d: %s\n", KindName(child.kind), child.id, err.substr(0, 4000).c_str());
      break;
    }
  }
  if (child.kind != HostKind::Form) Verify(child, killed ? child.killedAt : end);
  std::error_code ignored;
  fs::remove_all(child.dir, ignored);
  children_.erase(found);
}

// Whether every item of the archive as it is now has a complete row in the
// folder's index (read as another process would, without changing it).
bool Stress::CompleteInIndex(const Archive& archive, int count) {
  struct stat status {};
  if (::stat(archive.path.c_str(), &status) != 0) return false;
  sqlite3* db = nullptr;
  std::int64_t complete = -1;
  if (sqlite3_open_v2((cache_ + "tavu_s.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT COUNT(DISTINCT entry.idx) FROM entry, archive WHERE entry.aidx = archive.idx AND "
                           "archive.path = ? AND archive.mtime = ? AND archive.size = ? AND entry.completed = 0",
                           -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, archive.path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 2, status.st_mtim.tv_sec);
      sqlite3_bind_int64(s, 3, status.st_size);
      if (sqlite3_step(s) == SQLITE_ROW) complete = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return complete == count;
}

// Whether `bytes` begin with the item at `position` of one of the versions:
// the module served that item while the host held the record of another.
bool Stress::IsItemOfAnotherVersion(const std::vector<const Version*>& valid, int position,
                                    const std::string& bytes) const {
  for (const Version* v : valid) {
    if (position < 0 || position >= static_cast<int>(v->items.size())) continue;
    const Digest& item = v->items[position].digest;
    if (item.size <= bytes.size() && DigestOf(bytes.data(), item.size) == item) return true;
  }
  return false;
}

std::vector<const Version*> Stress::ValidVersions(const Archive& archive, double from, double to) const {
  std::vector<const Version*> valid;
  for (const Version& v : archive.versions)
    if (v.begin <= to && v.end >= from) valid.push_back(&v);
  return valid;
}

void Stress::TallyFailures(const std::string& err) {
  // "spi-host: GetFile failed: 6 (file read error)" and the walk's
  // "spi-host: walk: item 3 (name): GetFile failed: 6 (...)".
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find(" failed: ");
    if (at == std::string::npos) continue;
    auto what = line.rfind(' ', at - 1);
    what = what == std::string::npos ? 0 : what + 1;
    const std::string name = line.substr(what, at - what);
    const int code = std::atoi(line.c_str() + at + 9);
    ++failures_[name + ":" + std::to_string(code)];
  }
}

void Stress::VerifyListing(Child& child, const std::vector<std::pair<int, Item>>& records, double end) {
  const Archive& archive = archives_[child.archive];
  ++listingsChecked_;
  for (const Version* v : ValidVersions(archive, child.start, end)) {
    bool all = v->items.size() == records.size();
    for (std::size_t i = 0; all && i < records.size(); ++i) {
      const auto& [position, record] = records[i];
      all = position == static_cast<int>(i) && v->items[i].name == record.name &&
            v->items[i].digest.size == record.digest.size && v->items[i].digest.crc == record.digest.crc;
    }
    if (all) return;
  }
  ++wrongListings_;
  std::fprintf(stderr, "cache_stress: %s %d: a listing of %s that is no version's\n", KindName(child.kind), child.id,
               archive.name.c_str());
}

// A file a host wrote: the item at `position` (or, with -1, the item of its
// name) of some version that existed during the request.
void Stress::VerifyFile(Child& child, const std::string& path, int position, double end) {
  const Archive& archive = archives_[child.archive];
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return;
  const std::string name = fs::path(path).filename().string();
  const Digest digest = DigestOf(bytes.data(), bytes.size());
  ++itemsChecked_;
  for (const Version* v : ValidVersions(archive, child.start, end)) {
    for (std::size_t i = 0; i < v->items.size(); ++i) {
      if ((position < 0 || static_cast<int>(i) == position) && v->items[i].name == name && v->items[i].digest == digest)
        return;
    }
  }
  // spi-host writes as many bytes as its record names: the item of another
  // version than the record's shows as that item with more bytes after it.
  if (position >= 0 && IsItemOfAnotherVersion(ValidVersions(archive, child.start, end), position, bytes)) {
    ++staleRecordServes_;
    std::fprintf(stderr,
                 "cache_stress: %s %d: item %d of %s came back as the item of another version than its record\n",
                 KindName(child.kind), child.id, position, archive.name.c_str());
    return;
  }
  ++wrongItems_;
  std::fprintf(stderr, "cache_stress: %s %d: %s of %s (position %d) is no version's item\n", KindName(child.kind),
               child.id, name.c_str(), archive.name.c_str(), position);
}

void Stress::VerifyViewer(Child& child, const std::string& out, double end) {
  const Archive& archive = archives_[child.archive];
  const std::vector<const Version*> valid = ValidVersions(archive, child.start, end);
  std::istringstream lines(out);
  std::string line;
  std::vector<std::pair<int, Item>> records;
  std::map<int, std::string> names;
  bool listing = false;
  bool wrongOutput = false;
  const auto listingDone = [&] {
    if (!listing) return;
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    VerifyListing(child, records, end);
    listing = false;
  };
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "listing") {
      listingDone();
      int code = 0;
      words >> code;
      if (code != 0) ++failures_["GetArchiveInfo:" + std::to_string(code)];
      if (child.atRest && code != 0) ++restingFailures_;
      records.clear();
      names.clear();
      listing = code == 0;
    } else if (word == "record") {
      Item item;
      int position = 0;
      std::string crc;
      words >> position >> item.digest.size >> crc >> item.name;
      item.digest.crc = static_cast<std::uint32_t>(std::strtoul(crc.c_str(), nullptr, 16));
      names[position] = item.name;
      records.push_back({position, item});
    } else if (word == "item") {
      listingDone();
      int position = 0, code = 0;
      std::size_t usable = 0;
      std::string crc, fnv, kept;
      Digest digest;
      words >> position >> code >> digest.size >> crc >> fnv >> usable >> kept;
      if (!words) continue;  // cut off by a kill
      if (code != 0) {
        ++failures_["GetFile:" + std::to_string(code)];
        if (child.atRest) ++restingFailures_;
        continue;
      }
      digest.crc = static_cast<std::uint32_t>(std::strtoul(crc.c_str(), nullptr, 16));
      digest.fnv = std::strtoull(fnv.c_str(), nullptr, 16);
      ++itemsChecked_;
      bool right = false;
      for (const Version* v : valid) {
        if (position >= 0 && position < static_cast<int>(v->items.size()) &&
            v->items[position].name == names[position] && v->items[position].digest == digest)
          right = true;
      }
      std::string block;
      if (!right && kept != "-" && ReadWholeFile(child.dir + "/out/" + kept, &block) &&
          IsItemOfAnotherVersion(valid, position, block)) {
        ++staleRecordServes_;
        std::fprintf(stderr,
                     "cache_stress: viewer %d: item %d of %s came back as the item of another version than its "
                     "record (%u bytes listed, a block of %zu)\n",
                     child.id, position, archive.name.c_str(), digest.size, usable);
        wrongOutput = true;
        continue;
      }
      if (!right) {
        ++wrongItems_;
        std::fprintf(stderr, "cache_stress: viewer %d: item %d (%s) of %s is no version's: %s\n", child.id, position,
                     names[position].c_str(), archive.name.c_str(), line.c_str());
        wrongOutput = true;
      }
    }
  }
  // A listing cut off by a kill is not judged.
  if (child.killedAt < 0) listingDone();
  if (wrongOutput) {
    std::fprintf(stderr, "cache_stress: viewer %d (%.3f to %.3f s) printed:\n%s", child.id, child.start, end,
                 out.c_str());
    for (std::size_t v = 0; v < archive.versions.size(); ++v) {
      const Version& version = archive.versions[v];
      std::string sizes;
      for (const Item& item : version.items)
        sizes += " " + std::to_string(item.digest.size) + "/" + std::to_string(item.digest.crc);
      std::fprintf(stderr, "cache_stress: version %zu of %s (%.3f to %.3f s):%s\n", v, archive.name.c_str(),
                   version.begin, version.end, sizes.c_str());
    }
  }
}

// A walk compares every block with the CRC of its own record: it lists
// once, so after its archive was rewritten under it the module serves the
// new file's items against the old records (the first request after the
// rewrite answers 6). A mismatch counts as a wrong item only when no rewrite
// of the archive overlapped the walk.
void Stress::VerifyWalk(Child& child, const std::string& out, const std::string& err, double end) {
  bool rewritten = false;
  for (const auto& span : archives_[child.archive].rewrites)
    rewritten = rewritten || (span.first <= end && span.second >= child.start);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long ok = 0, mismatched = 0, unchecked = 0, failed = 0;
    if (std::sscanf(line.c_str(), "crc ok %lu, mismatched %lu, unchecked %lu, failed %lu", &ok, &mismatched, &unchecked,
                    &failed) != 4)
      continue;
    itemsChecked_ += static_cast<long>(ok);
    if (rewritten) {
      staleWalkItems_ += static_cast<long>(mismatched);
    } else if (mismatched != 0) {
      itemsChecked_ += static_cast<long>(mismatched);
      walkMismatches_ += static_cast<long>(mismatched);
      wrongItems_ += static_cast<long>(mismatched);
      std::fprintf(stderr, "cache_stress: walk %d of %s: %s", child.id, archives_[child.archive].name.c_str(),
                   err.c_str());
    }
  }
}

void Stress::Verify(Child& child, double end) {
  const bool killed = child.killedAt >= 0;
  std::string out, err;
  ReadWholeFile(child.dir + "/stdout", &out);
  ReadWholeFile(child.dir + "/stderr", &err);
  // A viewer's lines are whole up to its kill; the others are judged only
  // when they ended by themselves.
  if (child.kind == HostKind::Viewer) {
    VerifyViewer(child, out, end);
    return;
  }
  if (killed) return;
  TallyFailures(err);
  const std::string folder = child.dir + "/out";
  switch (child.kind) {
    case HostKind::Walk: VerifyWalk(child, out, err, end); break;
    case HostKind::GetToFolder:
    case HostKind::GetToMemory:
      if (out.rfind("wrote ", 0) == 0) {
        std::error_code error;
        int files = 0;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
          ++files;
          VerifyFile(child, entry.path().string(), child.position, end);
        }
        if (files != 1) {
          ++wrongItems_;
          std::fprintf(stderr, "cache_stress: get %d wrote %d files\n", child.id, files);
        }
      }
      break;
    case HostKind::Dump:
      if (out.rfind("dumped ", 0) == 0 && err.empty()) {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error))
          if (entry.is_regular_file()) VerifyFile(child, entry.path().string(), -1, end);
      }
      break;
    case HostKind::List: {
      std::istringstream lines(out);
      std::string line;
      std::vector<std::pair<int, Item>> records;
      bool any = false;
      while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
          any = any || line.rfind("# position", 0) == 0;
          continue;
        }
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        if (fields.size() < 8) continue;
        Item item;
        item.name = fields[7];
        item.digest.size = static_cast<std::uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 10));
        item.digest.crc = static_cast<std::uint32_t>(std::strtoul(fields[5].c_str(), nullptr, 16));
        records.push_back({std::atoi(fields[0].c_str()), item});
      }
      if (any) VerifyListing(child, records, end);
      break;
    }
    default: break;
  }
}

// ---- At rest ----

// Every archive walked by one memory=0 viewer after everything else has
// ended: every item must come, and a second walk must find it all cached.
bool Stress::RestingWalks() {
  for (int round = 0; round < 2; ++round) {
    for (std::size_t a = 0; a < archives_.size(); ++a) {
      Child& child = Launch(HostKind::Viewer, static_cast<int>(a), 0, nullptr, true);
      if (child.pid <= 0) return false;
      const pid_t pid = child.pid;
      const int id = child.id;
      while (children_.count(pid) != 0) {
        const long before = static_cast<long>(decodes_.size());
        Pump(20);
        if (round == 1) {
          for (long d = before; d < static_cast<long>(decodes_.size()); ++d) {
            if (decodes_[d].child != id) continue;
            ++restingDecodes_;
            std::fprintf(stderr, "cache_stress: %s was decoded again at rest\n", archives_[a].name.c_str());
          }
        }
      }
    }
  }
  return true;
}

// What the folder holds beside its index: files no row names, rows whose
// file is missing or of another size. Shown, not judged: a host killed
// between making an entry's file and committing its row leaves a file that
// the next row of that number takes over.
void Stress::ReportIndex() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((cache_ + "tavu_s.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cache_stress: the index cannot be opened: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  std::map<std::string, std::int64_t> rows;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid, size, completed FROM entry", -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      char name[40];
      const auto rowid = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
      std::snprintf(name, sizeof name, "tavu_s%08X%08X.tmp", static_cast<unsigned>(rowid >> 32),
                    static_cast<unsigned>(rowid & 0xFFFFFFFFU));
      rows[name] = sqlite3_column_int64(s, 2) == 0 ? sqlite3_column_int64(s, 1) : -1;
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  long unnamed = 0, files = 0, rowsWithoutFile = 0;
  std::set<std::string> present;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(cache_, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tavu_s", 0) != 0 || entry.path().extension() != ".tmp") continue;
    ++files;
    present.insert(name);
    if (rows.count(name) == 0) ++unnamed;
  }
  for (const auto& [name, size] : rows) {
    if (size < 0) continue;
    struct stat status {};
    if (present.count(name) == 0 || ::stat((cache_ + name).c_str(), &status) != 0 || status.st_size != size)
      ++rowsWithoutFile;
  }
  std::printf(
      "cache_stress: the folder at rest: %ld cache files, %zu rows, %ld files no row names, %ld complete rows "
      "without their file\n",
      files, rows.size(), unnamed, rowsWithoutFile);
}

int Stress::Run() {
  if (!SetUp()) return 2;
  std::printf("cache_stress: %zu archives in %s, seed %" PRIu64 ", %.0f s, %d hosts at a time\n", archives_.size(),
              root_.c_str(), seed_, seconds_, hosts_);
  std::fflush(stdout);
  nextClear_ = 1.0;
  nextRewrite_ = 0.5;
  nextStall_ = 1.5;
  nextDelete_ = 4.0;
  nextCover_ = 3.0;
  while (!gInterrupted && Now() < seconds_) {
    Schedule(Now());
    Pump(10);
  }
  // The faults end: the stopped hosts go on, the folder is the folder.
  ResumeStalled(Now(), true);
  UncoverFolder(Now());
  // The hosts under way end by themselves; a rewrite under way is finished.
  const double until = Now() + kHostPatience + 10;
  while (!gInterrupted && (!children_.empty() || job_.pid > 0) && Now() < until) Pump(20);
  if (gInterrupted) {
    std::printf("cache_stress: interrupted\n");
  } else if (children_.empty() && job_.pid <= 0) {
    RestingWalks();
    ReportIndex();
  } else {
    ++hung_;
  }

  long versions = 0;
  for (const Archive& a : archives_) versions += static_cast<long>(a.versions.size());
  std::string failures;
  for (const auto& [what, count] : failures_) failures += " " + what + "=" + std::to_string(count);
  if (failures.empty()) failures = " none";
  std::printf(
      "cache_stress: inputs %zu archives, %ld versions; processes %ld, kills %ld, stalls %ld, folder deleted %ld, "
      "covered by a small tmpfs %ld, clears %ld, rewrites %ld "
      "(%ld with size and time kept); items checked %ld, wrong items %ld (walk CRC mismatches %ld; walk items "
      "against a record older than the file %ld), items served against a record of another version %ld, listings "
      "checked %ld, wrong listings %ld; decodes %zu, double decodes without a kill %ld, decoded again at "
      "rest %ld; hung %ld, crashed %ld, sanitizer reports %ld, failures at rest %ld, clear errors %ld, setup "
      "errors %ld; failures by result code:%s\n",
      archives_.size(), versions, processes_, kills_, stalls_, deletions_, covers_, clearsDone_, rewrites_,
      sameSizeAndTime_, itemsChecked_,
      wrongItems_, walkMismatches_, staleWalkItems_, staleRecordServes_, listingsChecked_, wrongListings_,
      decodes_.size(), doubleDecodes_, restingDecodes_, hung_, crashes_, sanitizerReports_, restingFailures_,
      clearErrors_, setupErrors_, failures.c_str());
  const bool bad = wrongItems_ != 0 || staleRecordServes_ != 0 || wrongListings_ != 0 || doubleDecodes_ != 0 ||
                   restingDecodes_ != 0 || hung_ != 0 || crashes_ != 0 || sanitizerReports_ != 0 ||
                   restingFailures_ != 0 || clearErrors_ != 0 || setupErrors_ != 0 || gInterrupted;
  return bad ? 1 : 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: cache_stress --seconds N [--seed S] [--hosts K] [--verbose] [--plugin PATH] [--host PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--viewer") == 0)
    return ViewerMain(argv[2], argv[3], std::atoi(argv[4]), std::strtoull(argv[5], nullptr, 10));

  double seconds = -1;
  std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  int hosts = 7;
  bool verbose = false;
  std::string plugin = TAVU_PLUGIN_PATH, hostTool = TAVU_SPI_HOST_PATH;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--verbose") {
      verbose = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    if (option == "--seconds")
      seconds = std::atof(argv[i + 1]);
    else if (option == "--seed")
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (option == "--hosts")
      hosts = std::atoi(argv[i + 1]);
    else if (option == "--plugin")
      plugin = argv[i + 1];
    else if (option == "--host")
      hostTool = argv[i + 1];
    else
      return Usage();
  }
  if (seconds <= 0 || hosts < 1) return Usage();
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  Stress stress(seconds, seed, hosts, verbose, plugin, hostTool);
  return stress.Run();
}
