// The solid cache on Windows, under the faults a user's machine has in store:
// Cancel pressed in the extractor's progress dialog while requests wait, a
// spi-host walk killed in the middle of its run (with and without a second
// walk's run waiting on the archive's mutex), two walks of one archive at
// once (also two hosts started at one instant on a new folder), the cache
// cleared from another host's dialog in the middle of a walk, the folder's
// old mutex or every decode slot held by someone else for the whole of a
// walk, and a host that unloads the module while its extractor thread still
// decodes.
//
// This program is also the child host of some tests: started with
// kChildSwitch, it waits for the test's signal, walks an archive and ends
// before any test runs (see RunWalkingChild).
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/loaded_module_win32.h"
#include "tests/support/module_folder.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"
#include "tests/support/wide_text_win32.h"
#include "tools/crc32.h"
#include "tools/plugin_api.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kItems = 40;
constexpr std::size_t kItemSize = 1024 * 1024;
constexpr int kMemoryMode = 0x100;
constexpr int kFileReadError = 6;

constexpr char kProgressCaption[] = "tavu_s.spi";
constexpr int kProgressBar = 1008, kProgressText = 1009;
// The mutexes of the extractor runs: the one older copies of the module take
// for every run, the two decode slots, and one per archive (a hash of the
// archive's key with bit 40 set, in hex, after the prefix).
constexpr char kOlderCopysMutex[] = "tavu_s.spi.extractor";
constexpr char kSlotMutexes[][24] = {"tavu_s.spi.extractor.1", "tavu_s.spi.extractor.2"};
const std::regex kArchiveMutex("tavu_s\\.spi\\.extractor\\.1[0-9a-f]{10}");
// How long a request waits for another process's run of its archive before
// it decodes its item itself.
constexpr std::chrono::seconds kLockWaitBound{3};

std::string ItemBytes(int index) { return NoiseBytes(kItemSize, static_cast<unsigned>(index)); }

std::string WalkSummary(int items = kItems) {
  return "crc ok " + std::to_string(items) + ", mismatched 0, unchecked 0, failed 0";
}

// When spi-host's walk had its first item, by its own clock (from the
// listing on); -1 when it does not say.
double FirstItemSeconds(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex("first item after ([0-9.]+) s"))) return -1;
  return std::stod(match[1]);
}

// A small archive for the tests that walk it many times, or item by item
// without the cache: 2 MB, about 0.2 s of BZip2.
constexpr int kSmallItems = 8;
constexpr std::size_t kSmallItemSize = 256 * 1024;
std::string SmallItemName(int index) { return "s" + std::to_string(100 + index) + ".bin"; }
std::string SmallItemBytes(int index) { return NoiseBytes(kSmallItemSize, 1000u + static_cast<unsigned>(index)); }

// The cache files of `folder`, with their sizes.
std::map<std::string, std::uintmax_t> CacheFileSizes(const std::string& folder) {
  std::map<std::string, std::uintmax_t> sizes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::u8path(folder), error)) {
    const std::string name = entry.path().filename().u8string();
    if (name.rfind("tavu_s", 0) == 0 && entry.path().extension() == ".tmp")
      sizes[name] = entry.file_size(error);
  }
  return sizes;
}

std::string CacheFileNameOf(std::int64_t rowid) {
  char name[32];
  std::snprintf(name, sizeof name, "tavu_s%08X%08X.tmp", static_cast<unsigned>(static_cast<std::uint64_t>(rowid) >> 32),
                static_cast<unsigned>(rowid & 0xFFFFFFFF));
  return name;
}

// What the folder's index says of its entries, read with the sqlite3
// program once no host uses the folder: the name of each row's cache file
// -> "SIZE bytes, complete" (or "in progress").
std::map<std::string, std::string> IndexedEntries(const std::string& folder) {
  const ToolResult r =
      RunTool({"/usr/bin/sqlite3", "-readonly", folder + "/tavu_s.db", "SELECT rowid, size, completed FROM entry"});
  EXPECT_EQ(r.status, 0) << "sqlite3 could not read the index: " << r.out << r.err;
  std::map<std::string, std::string> entries;
  std::istringstream lines(r.out);
  long long rowid = 0, size = 0, completed = 0;
  char bar1 = 0, bar2 = 0;
  while (lines >> rowid >> bar1 >> size >> bar2 >> completed)
    entries[CacheFileNameOf(rowid)] = std::to_string(size) + " bytes, " + (completed == 0 ? "complete" : "in progress");
  return entries;
}

// Every cache file of `folder` is named by a complete row of its index and
// holds the row's bytes, and every row has its file; beside them the folder
// holds the index alone, with its rollback journal.
void ExpectIndexNamesEveryCacheFile(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& [name, size] : CacheFileSizes(folder)) files[name] = std::to_string(size) + " bytes, complete";
  EXPECT_EQ(IndexedEntries(folder), files);
  std::vector<std::string> others;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::u8path(folder), error)) {
    const std::string name = entry.path().filename().u8string();
    if (files.count(name) == 0 && name != "tavu_s.db-journal") others.push_back(name);
  }
  EXPECT_EQ(others, std::vector<std::string>{"tavu_s.db"});
}

// After a full walk: one index and exactly one cache file per item.
void ExpectOneIndexAndOneFilePerItem(const std::string& folder, int items, std::uintmax_t itemSize) {
  ExpectIndexNamesEveryCacheFile(folder);
  const auto files = CacheFileSizes(folder);
  EXPECT_EQ(files.size(), static_cast<std::size_t>(items));
  for (const auto& [name, size] : files) EXPECT_EQ(size, itemSize) << name;
}

// The module loaded as a host loads it, with the one request the tests make
// of it directly.
class LoadedCopy : public LoadedModuleCopy {
 public:
  using LoadedModuleCopy::LoadedModuleCopy;

  // GetFile of item `index` in memory mode; the block's bytes into `bytes`.
  int GetItem(const std::string& archive, int index, std::string* bytes, host::HLOCAL* handle) {
    *handle = nullptr;
    const int code = (*this)->getFile(Narrow(archive).c_str(), index, handle, kMemoryMode, nullptr, 0);
    if (code == 0 && *handle != nullptr) {
      *bytes = std::string(static_cast<const char*>(*handle), ::LocalSize(*handle));
      platform::LocalRelease(*handle);
    }
    return code;
  }
};

std::string Utf8FromWide(const wchar_t* wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Named mutexes held by this thread, as another process's runs (or an older
// copy's) would hold them, until the object goes.
class HeldMutexes {
 public:
  explicit HeldMutexes(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
      const DWORD waited = mutex != nullptr ? ::WaitForSingleObject(mutex, 30000) : WAIT_FAILED;
      if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        held_.push_back(mutex);
      } else if (mutex != nullptr) {
        ::CloseHandle(mutex);
      }
    }
    allHeld_ = held_.size() == names.size();
  }
  ~HeldMutexes() { Release(); }
  HeldMutexes(const HeldMutexes&) = delete;
  HeldMutexes& operator=(const HeldMutexes&) = delete;

  bool held() const { return allHeld_; }
  void Release() {
    for (HANDLE mutex : held_) {
      ::ReleaseMutex(mutex);
      ::CloseHandle(mutex);
    }
    held_.clear();
  }

 private:
  std::vector<HANDLE> held_;
  bool allHeld_ = false;
};

// The named objects of this session's namespace, through ntdll's object
// directory calls (no Win32 call lists them).
struct ObjectDirectoryEntry {
  UNICODE_STRING name;
  UNICODE_STRING type;
};
using OpenDirectoryObject = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
using QueryDirectoryObject = NTSTATUS(NTAPI*)(HANDLE, void*, ULONG, BOOLEAN, BOOLEAN, ULONG*, ULONG*);
using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, void*, ULONG, ULONG*);
constexpr ACCESS_MASK kDirectoryQuery = 0x0001;

void* NtCall(const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), name));
}

// The names of the archives' mutexes that exist now.
std::vector<std::string> ArchiveMutexNames() {
  std::vector<std::string> names;
  const auto open = reinterpret_cast<OpenDirectoryObject>(NtCall("NtOpenDirectoryObject"));
  const auto query = reinterpret_cast<QueryDirectoryObject>(NtCall("NtQueryDirectoryObject"));
  DWORD session = 0;
  if (open == nullptr || query == nullptr || !::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return names;
  std::wstring path = L"\\Sessions\\" + std::to_wstring(session) + L"\\BaseNamedObjects";
  UNICODE_STRING pathString{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  // By field: the braced order is not the same in every target's headers.
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.ObjectName = &pathString;
  HANDLE directory = nullptr;
  if (open(&directory, kDirectoryQuery, &attributes) != 0) return names;
  alignas(8) char buffer[4096];
  ULONG context = 0, length = 0;
  while (query(directory, buffer, sizeof buffer, TRUE, FALSE, &context, &length) == 0) {
    const auto* entry = reinterpret_cast<const ObjectDirectoryEntry*>(buffer);
    const std::wstring type(entry->type.Buffer, entry->type.Length / 2);
    const std::string name = Utf8FromWide(std::wstring(entry->name.Buffer, entry->name.Length / 2).c_str());
    if (type == L"Mutant" && std::regex_match(name, kArchiveMutex)) names.push_back(name);
  }
  ::CloseHandle(directory);
  return names;
}

// How many handles are open to the mutex `name` in all processes, this
// object's own among them; 0 once it is gone.
class MutexHandleCount {
 public:
  explicit MutexHandleCount(const std::string& name) : mutex_(::OpenMutexA(SYNCHRONIZE, FALSE, name.c_str())) {}
  ~MutexHandleCount() { Close(); }
  MutexHandleCount(const MutexHandleCount&) = delete;
  MutexHandleCount& operator=(const MutexHandleCount&) = delete;

  ULONG Count() const {
    const auto query = reinterpret_cast<QueryObject>(NtCall("NtQueryObject"));
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    if (mutex_ == nullptr || query == nullptr) return 0;
    return query(mutex_, ObjectBasicInformation, &info, sizeof info, nullptr) == 0 ? info.HandleCount : 0;
  }
  void Close() {
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
    mutex_ = nullptr;
  }

 private:
  HANDLE mutex_;
};

// The visible progress dialog of this process, once it is up; null after
// `limit`.
HWND WaitForProgressDialog(std::chrono::milliseconds limit) {
  HWND found = nullptr;
  WaitFor(
      [&] {
        const HWND dialog = ::FindWindowA(nullptr, kProgressCaption);
        DWORD process = 0;
        if (dialog != nullptr) ::GetWindowThreadProcessId(dialog, &process);
        if (dialog != nullptr && process == ::GetCurrentProcessId() && ::IsWindowVisible(dialog) &&
            ::GetDlgItem(dialog, kProgressBar) != nullptr)
          found = dialog;
        return found != nullptr;
      },
      limit);
  return found;
}

// The dialog belongs to the extractor thread, which handles messages only
// between items: every message to it is sent with a bound on the wait.
std::string ControlText(HWND dialog, int control) {
  char text[128] = {};
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutA(::GetDlgItem(dialog, control), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                        SMTO_NORMAL, 10000, &ignored);
  return text;
}

bool PressCancel(HWND dialog) {
  DWORD_PTR ignored = 0;
  return ::SendMessageTimeoutA(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &ignored) != 0;
}

std::string QuotedArgument(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// A program running in a process of its own, its output (both streams)
// kept in a file; a process still running when the object goes is killed.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv) : out_(scratch_ / "out") {
    std::string commandLine;
    for (const std::string& arg : argv) commandLine += (commandLine.empty() ? "" : " ") + QuotedArgument(arg);
    std::wstring wide = WideFromUtf8(commandLine);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE in = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE out = ::CreateFileW(WideFromUtf8(out_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
      ::CloseHandle(process.hThread);
      process_ = process.hProcess;
      id_ = process.dwProcessId;
    }
    for (HANDLE h : {in, out})
      if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  ~BackgroundProcess() {
    if (Running()) Kill();
    if (process_ != nullptr) ::CloseHandle(process_);
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD id() const { return id_; }
  // What it printed so far.
  std::string Output() const { return ReadFile(out_); }
  bool Running() const { return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  void Kill() {
    ::TerminateProcess(process_, 99);
    ::WaitForSingleObject(process_, 30000);
  }
  // The exit status (-1 when it did not end within two minutes), and what
  // it printed.
  int Wait(std::string* output) {
    DWORD code = 0;
    const bool ended = ::WaitForSingleObject(process_, 120000) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process_, &code);
    *output = ReadFile(out_);
    return ended ? static_cast<int>(code) : -1;
  }

 private:
  TempFolder scratch_;
  std::string out_;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

// A spi-host walk in a process of its own.
class BackgroundWalk : public BackgroundProcess {
 public:
  BackgroundWalk(const ModuleFolder& module, const std::string& archive)
      : BackgroundProcess(module.HostArgv("walk", {archive})) {}
};

// ---- This program as a child host.

constexpr wchar_t kChildSwitch[] = L"--solid-cache-walking-child";

// What the child prints of one item: its name, GetFile's answer, and the
// block's size and CRC-32.
std::string ChildLine(const std::string& name, int code, const std::string& bytes) {
  char line[300];
  std::snprintf(line, sizeof line, "%s %d %zu %08X\n", name.c_str(), code, bytes.size(),
                static_cast<unsigned>(host::Crc32(bytes.data(), bytes.size())));
  return line;
}

// The child: once it waits it prints "ready"; when the event `gate` is set
// it loads `module` as a host does and takes every item of `archive` in
// memory mode, one ChildLine each, then unloads the module and waits for it
// to leave the process, as a host that closes does.
int RunWalkingChild(const std::string& gate, const std::string& module, const std::string& archive) {
  const HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, gate.c_str());
  ::_setmode(::_fileno(stdout), _O_BINARY);
  std::printf("ready\n");
  std::fflush(stdout);
  if (go == nullptr || ::WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 2;
  auto* plugin = new host::Plugin;
  if (!plugin->Load(module.c_str())) return 3;
  const std::string name = Narrow(archive);
  host::HLOCAL listing = nullptr;
  if (plugin->getArchiveInfo(name.c_str(), 0, 0, &listing) != 0 || listing == nullptr) return 4;
  for (auto* record = static_cast<const host::fileInfo*>(listing); record->method[0] != 0; ++record) {
    host::HLOCAL block = nullptr;
    const int code = plugin->getFile(name.c_str(), static_cast<std::int32_t>(record->position), &block, kMemoryMode,
                                     nullptr, 0);
    std::string bytes;
    if (code == 0 && block != nullptr) {
      bytes.assign(static_cast<const char*>(block), ::LocalSize(block));
      platform::LocalRelease(block);
    }
    std::printf("%s", ChildLine(record->filename, code, bytes).c_str());
    std::fflush(stdout);
  }
  platform::LocalRelease(listing);
  delete plugin;
  WaitFor([&] { return ::GetModuleHandleW(WideFromUtf8(module).c_str()) == nullptr; }, std::chrono::seconds(30));
  return 0;
}

// Started with kChildSwitch GATE MODULE ARCHIVE, this program is the child
// and ends here, before any test runs.
[[maybe_unused]] const bool kRanAsChild = [] {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv != nullptr && argc == 5 && std::wcscmp(argv[1], kChildSwitch) == 0) {
    const int code = RunWalkingChild(Utf8FromWide(argv[2]), Utf8FromWide(argv[3]), Utf8FromWide(argv[4]));
    std::fflush(stdout);
    ::ExitProcess(static_cast<UINT>(code));
  }
  ::LocalFree(argv);
  return false;
}();

// Child hosts of `module` that walk `archive` from the same instant: each is
// started and comes to wait on one event, which Go() sets.
class HostsAtOneInstant {
 public:
  HostsAtOneInstant(int count, const std::string& module, const std::string& archive) {
    static LONG serial = 0;
    gate_ = "tavu_s.test.gate." + std::to_string(::GetCurrentProcessId()) + "." +
            std::to_string(::InterlockedIncrement(&serial));
    event_ = ::CreateEventA(nullptr, TRUE, FALSE, gate_.c_str());
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    for (int i = 0; i < count; ++i)
      hosts_.push_back(std::make_unique<BackgroundProcess>(
          std::vector<std::string>{Utf8FromWide(self), Utf8FromWide(kChildSwitch), gate_, module, archive}));
  }
  ~HostsAtOneInstant() {
    if (event_ != nullptr) ::CloseHandle(event_);
  }
  HostsAtOneInstant(const HostsAtOneInstant&) = delete;
  HostsAtOneInstant& operator=(const HostsAtOneInstant&) = delete;

  // Sets the event once every child waits for it; false when one did not
  // come to wait within 60 s.
  bool Go() {
    for (const auto& host : hosts_)
      if (!host->started() || !WaitFor([&] { return host->Output() == "ready\n"; }, std::chrono::seconds(60)))
        return false;
    return event_ != nullptr && ::SetEvent(event_);
  }
  std::vector<std::unique_ptr<BackgroundProcess>>& hosts() { return hosts_; }

 private:
  std::string gate_;
  HANDLE event_ = nullptr;
  std::vector<std::unique_ptr<BackgroundProcess>> hosts_;
};

// ---- Another host's dialogs, driven as a user drives them.

constexpr char kConfigCaption[] = "tavu_s.spi config";
constexpr char kSolidCaption[] = "tavu_s.spi config cache for solid archive";
constexpr char kConfirmCaption[] = "tavu_s.spi confirmation";
constexpr int kSolidButton = 1010, kClearButton = 1017;

struct WindowSearch {
  DWORD process;
  const char* caption;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  char text[128] = {};
  if (owner != search->process || !::IsWindowVisible(window) || ::GetWindowTextA(window, text, sizeof text) <= 0 ||
      std::string(text) != search->caption)
    return TRUE;
  search->found = window;
  return FALSE;
}

// The visible top-level window of `process` with `caption`; null after 30 s.
HWND WaitForWindowOf(DWORD process, const char* caption) {
  WindowSearch search{process, caption, nullptr};
  WaitFor(
      [&] {
        ::EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      std::chrono::seconds(30));
  return search.found;
}

// A press as the user's click makes it; the window's thread handles it when
// it gets to it.
void PressLater(HWND dialog, int button) { ::PostMessageA(::GetDlgItem(dialog, button), BM_CLICK, 0, 0); }

bool WaitClosed(HWND window) {
  return WaitFor([&] { return !::IsWindow(window) || !::IsWindowVisible(window); }, std::chrono::seconds(30));
}

class SolidCacheWin32 : public testing::Test {
 protected:
  // One archive for the whole suite: 40 MB of noise. BZip2 takes about 3 s
  // to decode it, long enough to act in the middle of a run; LZMA would
  // store the noise and copy it out in well under a second.
  static void SetUpTestSuite() {
    archiveFolder_ = new TempFolder;
    std::map<std::string, std::string> files;
    for (int i = 0; i < kItems; ++i) files["pic" + std::to_string(100 + i) + ".bin"] = ItemBytes(i);
    MakeArchive(Archive(), *archiveFolder_ / "src", files, {"-ms=on", "-m0=BZip2"});
    std::map<std::string, std::string> small;
    for (int i = 0; i < kSmallItems; ++i) small[SmallItemName(i)] = SmallItemBytes(i);
    MakeArchive(SmallArchive(), *archiveFolder_ / "small", small, {"-ms=on", "-m0=BZip2"});
    for (const char* sources : {"src", "small"}) fs::remove_all(fs::u8path(*archiveFolder_ / sources));
  }
  static void TearDownTestSuite() {
    delete archiveFolder_;
    archiveFolder_ = nullptr;
  }
  static std::string Archive() { return *archiveFolder_ / "big.7z"; }
  static std::string SmallArchive() { return *archiveFolder_ / "small.7z"; }

  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the progress dialog needs a display (scripts/test.sh starts Xvfb)";
  }

  static void ExpectWalkServesEverything(const ModuleFolder& module) {
    const ToolResult r = module.Host("walk", {Archive()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(WalkSummary()), std::string::npos) << r.out << r.err;
  }

  // The cache files of `module` grew to `count`; false after 60 s.
  static bool WaitForCacheFiles(const ModuleFolder& module, std::size_t count) {
    return WaitFor([&] { return module.CacheFiles().size() >= count; }, std::chrono::seconds(60));
  }

  static TempFolder* archiveFolder_;
};

TempFolder* SolidCacheWin32::archiveFolder_ = nullptr;

// Both requests ask for items near the end, which the run reaches late and
// which cost far more than a request may decode itself: they wait for the
// run, and are still waiting when Cancel is pressed.
TEST_F(SolidCacheWin32, CancelInTheProgressDialogFailsTheWaitingRequestsAndTheNextStartsAfresh) {
  LoadedCopy copy("memory=0\n");
  struct Request {
    explicit Request(int i) : index(i) {}
    int index;
    int code = -1;
    host::HLOCAL handle = nullptr;
    std::string bytes;
    std::atomic<bool> returned{false};
    std::thread thread;
  };
  Request last(kItems - 1), late(kItems - 5);
  // Let go at one instant: one of them starts the run, the other finds it.
  std::promise<void> go;
  const std::shared_future<void> gate = go.get_future().share();
  for (Request* r : {&last, &late}) {
    r->thread = std::thread([&copy, r, gate] {
      gate.wait();
      r->code = copy.GetItem(Archive(), r->index, &r->bytes, &r->handle);
      r->returned = true;
    });
  }
  go.set_value();
  // Cancel once a few items are filed, so that the run is cut off with an
  // item under way.
  const HWND dialog = WaitForProgressDialog(std::chrono::seconds(30));
  std::string shown;
  bool pressed = false, bothWaited = false;
  if (dialog != nullptr) {
    WaitFor(
        [&] {
          shown = ControlText(dialog, kProgressText);
          return std::atoi(shown.c_str()) >= 3;
        },
        std::chrono::seconds(30));
    bothWaited = !last.returned && !late.returned;
    pressed = PressCancel(dialog);
  }
  for (Request* r : {&last, &late}) r->thread.join();
  ASSERT_NE(dialog, nullptr) << "no progress dialog came up";
  EXPECT_TRUE(bothWaited) << "a request had returned before Cancel was pressed";
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(std::regex_match(shown, std::regex("[0-9]+ / 40"))) << shown;
  for (Request* r : {&last, &late}) {
    SCOPED_TRACE(r->index);
    EXPECT_EQ(r->code, kFileReadError);
    EXPECT_EQ(r->handle, nullptr);
  }
  // The run stopped early, and kept only whole items: nothing cut off by the
  // cancel is left to be served.
  const auto cancelled = CacheFileSizes(copy.cache());
  EXPECT_GE(cancelled.size(), 3u);
  EXPECT_LT(cancelled.size(), static_cast<std::size_t>(kItems - 5));
  for (const auto& [name, size] : cancelled) EXPECT_EQ(size, kItemSize) << name;

  // A fresh run serves the last item.
  std::string bytes;
  host::HLOCAL handle = nullptr;
  EXPECT_EQ(copy.GetItem(Archive(), kItems - 1, &bytes, &handle), 0);
  EXPECT_TRUE(bytes == ItemBytes(kItems - 1)) << "the last item differs, " << bytes.size() << " bytes";
  EXPECT_EQ(CacheFileSizes(copy.cache()).size(), static_cast<std::size_t>(kItems));
}

TEST_F(SolidCacheWin32, KilledWalkWithNobodyWaitingLeavesNothingThatIsServed) {
  ModuleFolder module("memory=0\n");
  {
    BackgroundWalk walk(module, Archive());
    ASSERT_TRUE(walk.started());
    ASSERT_TRUE(WaitForCacheFiles(module, 3));
    ASSERT_TRUE(walk.Running()) << "the walk ended before it could be killed";
    walk.Kill();
  }
  const std::size_t left = module.CacheFiles().size();
  EXPECT_LT(left, static_cast<std::size_t>(kItems)) << "the walk was not killed in the middle of its run";
  // The mutex went with its only handle; what protects the cache is the
  // in-progress entry the killed run left, which the next run discards.
  ExpectWalkServesEverything(module);
  ExpectOneIndexAndOneFilePerItem(module.cache(), kItems, kItemSize);
}

TEST_F(SolidCacheWin32, KilledWalkHandsTheAbandonedMutexToTheWalkWaitingForIt) {
  ModuleFolder module("memory=0\n");
  BackgroundWalk first(module, Archive());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(WaitForCacheFiles(module, 3));
  const std::vector<std::string> archiveMutexes = ArchiveMutexNames();
  ASSERT_EQ(archiveMutexes.size(), 1u) << "the first walk's run holds no mutex of its archive";
  MutexHandleCount handles(archiveMutexes.front());
  // The second walk takes the items already filed, then its own run waits
  // for the archive's mutex, which the first walk's run holds: one handle
  // each, and this test's.
  BackgroundWalk second(module, Archive());
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(WaitFor([&] { return handles.Count() >= 3; }, std::chrono::seconds(30)))
      << "the second walk's run did not come to wait for the archive's mutex";
  // Still so a moment later: a handle of a passing try is gone by then.
  ::Sleep(200);
  ASSERT_GE(handles.Count(), 3u) << "the second walk's run stopped waiting for the archive's mutex";
  // The waiting run's handle alone keeps the mutex when its holder dies.
  handles.Close();
  ASSERT_TRUE(first.Running()) << "the first walk ended before it could be killed";
  ASSERT_TRUE(second.Running());
  first.Kill();
  EXPECT_LT(module.CacheFiles().size(), static_cast<std::size_t>(kItems));
  std::string out;
  EXPECT_EQ(second.Wait(&out), 0) << out;
  EXPECT_NE(out.find(WalkSummary()), std::string::npos) << out;
  ExpectOneIndexAndOneFilePerItem(module.cache(), kItems, kItemSize);
  // The next walk is served from what the second run left.
  ExpectWalkServesEverything(module);
  ExpectOneIndexAndOneFilePerItem(module.cache(), kItems, kItemSize);
}

// Every thread of another process suspended until Resume (or the object's
// end): a host frozen by the system or a debugger.
class SuspendedProcess {
 public:
  explicit SuspendedProcess(DWORD process) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != process) continue;
      const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
      if (thread == nullptr) continue;
      if (::SuspendThread(thread) == static_cast<DWORD>(-1)) {
        ::CloseHandle(thread);
        continue;
      }
      threads_.push_back(thread);
    }
    ::CloseHandle(snapshot);
  }
  ~SuspendedProcess() { Resume(); }
  SuspendedProcess(const SuspendedProcess&) = delete;
  SuspendedProcess& operator=(const SuspendedProcess&) = delete;

  bool suspended() const { return !threads_.empty(); }
  void Resume() {
    for (HANDLE thread : threads_) {
      ::ResumeThread(thread);
      ::CloseHandle(thread);
    }
    threads_.clear();
  }

 private:
  std::vector<HANDLE> threads_;
};

// A holder that does not move: the first walk's process is suspended, every
// thread of it, while its run holds the archive's mutex. The second walk
// gets every item by a decode of its own; the first, resumed, goes on and
// gets every item too, and the folder has one entry per item.
TEST_F(SolidCacheWin32, ASuspendedHolderHoldsUpNoOtherWalk) {
  ModuleFolder module("memory=0\n");
  BackgroundWalk first(module, Archive());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(WaitForCacheFiles(module, 3));
  ASSERT_EQ(ArchiveMutexNames().size(), 1u) << "the first walk's run holds no mutex of its archive";
  SuspendedProcess frozen(first.id());
  ASSERT_TRUE(frozen.suspended());
  ExpectWalkServesEverything(module);
  frozen.Resume();
  std::string out;
  EXPECT_EQ(first.Wait(&out), 0) << out;
  EXPECT_NE(out.find(WalkSummary()), std::string::npos) << out;
  ExpectOneIndexAndOneFilePerItem(module.cache(), kItems, kItemSize);
}

// A block with a filter before its coder (7z puts BCJ before LZMA for
// programs) is decoded by several threads of the engine, which call the
// extractor back from their own: the progress dialog must not make them
// wait for the extractor's thread, which waits for the engine.
TEST_F(SolidCacheWin32, BlockDecodedByTheEnginesThreadsWalksToTheEnd) {
  TempFolder tmp;
  const std::string archive = tmp / "filtered.7z";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 6; ++i) files["prog" + std::to_string(i) + ".bin"] = NoiseBytes(300000, static_cast<unsigned>(i));
  MakeArchive(archive, tmp / "src", files, {"-ms=on", "-m0=BCJ", "-m1=LZMA"});
  ModuleFolder module("memory=0\n");
  BackgroundWalk walk(module, archive);
  ASSERT_TRUE(walk.started());
  const bool ended = WaitFor([&] { return !walk.Running(); }, std::chrono::seconds(30));
  if (!ended) walk.Kill();
  std::string out;
  EXPECT_TRUE(ended) << "the walk hung";
  EXPECT_EQ(walk.Wait(&out), 0) << out;
  EXPECT_NE(out.find("crc ok 6, mismatched 0, unchecked 0, failed 0"), std::string::npos) << out;
}

TEST_F(SolidCacheWin32, TwoWalksOfOneArchiveAtOnceShareOneDecode) {
  ModuleFolder module("memory=0\n");
  BackgroundWalk first(module, Archive()), second(module, Archive());
  ASSERT_TRUE(first.started() && second.started());
  std::string out1, out2;
  EXPECT_EQ(first.Wait(&out1), 0) << out1;
  EXPECT_EQ(second.Wait(&out2), 0) << out2;
  for (const std::string* out : {&out1, &out2}) EXPECT_NE(out->find(WalkSummary()), std::string::npos) << *out;
  const auto files = CacheFileSizes(module.cache());
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kItems));
  for (const auto& [name, size] : files) EXPECT_EQ(size, kItemSize) << name;
}

// Two hosts let go at one instant on a folder nobody has used yet: both
// make its index at once, both start an extractor for the same archive, one
// of them gets the mutex. Each host gets every item right, and the folder
// ends with one index and one file per item.
TEST_F(SolidCacheWin32, TwoHostsStartedAtOneInstantOnANewFolderShareOneIndex) {
  std::string expected = "ready\n";
  for (int i = 0; i < kSmallItems; ++i) expected += ChildLine(SmallItemName(i), 0, SmallItemBytes(i));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ModuleFolder module("memory=0\n");
    HostsAtOneInstant hosts(2, module.module(), SmallArchive());
    ASSERT_TRUE(hosts.Go()) << hosts.hosts().front()->Output();
    for (const auto& host : hosts.hosts()) {
      std::string out;
      EXPECT_EQ(host->Wait(&out), 0) << out;
      EXPECT_EQ(out, expected);
    }
    ExpectOneIndexAndOneFilePerItem(module.cache(), kSmallItems, kSmallItemSize);
  }
}

// A user clears the cache in another host's solid-cache dialog, twice,
// while a walk's extractor fills it: the walk gets every item right, what
// is left is whole items and names no file the index does not, and a later
// walk in a third process gets every item right and leaves one file per
// item.
TEST_F(SolidCacheWin32, ClearInAnotherHostsDialogWhileAWalkFillsTheCache) {
  ModuleFolder module("memory=0\n");
  BackgroundProcess settings(module.HostArgv("config", {}));
  ASSERT_TRUE(settings.started());
  const HWND config = WaitForWindowOf(settings.id(), kConfigCaption);
  ASSERT_NE(config, nullptr) << settings.Output();
  PressLater(config, kSolidButton);
  const HWND solid = WaitForWindowOf(settings.id(), kSolidCaption);
  ASSERT_NE(solid, nullptr);

  BackgroundWalk walk(module, Archive());
  ASSERT_TRUE(walk.started());
  for (int clear = 0; clear < 2; ++clear) {
    SCOPED_TRACE("clear " + std::to_string(clear));
    // The question waits while the extractor files a few items.
    PressLater(solid, kClearButton);
    const HWND box = WaitForWindowOf(settings.id(), kConfirmCaption);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(WaitForCacheFiles(module, 3));
    ASSERT_TRUE(walk.Running()) << "the walk ended before the clear";
    const std::size_t before = module.CacheFiles().size();
    PressLater(box, IDYES);
    ASSERT_TRUE(WaitClosed(box));
    // The clear runs once the box has gone; the extractor goes on filing.
    EXPECT_TRUE(WaitFor([&] { return module.CacheFiles().size() < before; }, std::chrono::seconds(10),
                        std::chrono::milliseconds(2)))
        << "the clear removed nothing";
  }
  PressLater(solid, IDCANCEL);
  EXPECT_TRUE(WaitClosed(solid));
  PressLater(config, IDCANCEL);
  std::string out;
  EXPECT_EQ(settings.Wait(&out), 0) << out;
  EXPECT_EQ(walk.Wait(&out), 0) << out;
  EXPECT_NE(out.find(WalkSummary()), std::string::npos) << out;
  // What is left is whole items. How many depends on where the walk was:
  // an item the clear took after the run had passed it, and before the walk
  // came to it, makes the walk's next run store again whatever is missing.
  ExpectIndexNamesEveryCacheFile(module.cache());
  for (const auto& [name, size] : CacheFileSizes(module.cache())) EXPECT_EQ(size, kItemSize) << name;

  ExpectWalkServesEverything(module);
  ExpectOneIndexAndOneFilePerItem(module.cache(), kItems, kItemSize);
}

// Mutexes held by others for the whole of a walk (this thread stands for
// them): an older copy's run, which takes one mutex for all archives, or
// other archives' runs in both decode slots. Neither makes a request wait:
// the first item comes before kLockWaitBound, which a request would wait
// out for a run that cannot start. Beside the older copy the walk's own run
// fills the cache; with no slot free the requests decode their items
// themselves and nothing is stored, and once the slots are free the next
// walk fills the cache.
TEST_F(SolidCacheWin32, MutexesHeldByOthersForTheWholeWalkMakeNoRequestWait) {
  struct Case {
    const char* what;
    std::vector<std::string> held;
    std::size_t filedBeside;
  };
  const Case cases[] = {
      {"an older copy's run", {kOlderCopysMutex}, kSmallItems},
      {"both decode slots", {kSlotMutexes[0], kSlotMutexes[1]}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleFolder module("memory=0\n");
    {
      HeldMutexes others(c.held);
      ASSERT_TRUE(others.held());
      const ToolResult r = module.Host("walk", {SmallArchive()});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find(WalkSummary(kSmallItems)), std::string::npos) << r.out << r.err;
      const double first = FirstItemSeconds(r.out);
      EXPECT_GE(first, 0) << r.out;
      EXPECT_LT(first, std::chrono::duration<double>(kLockWaitBound).count()) << r.out;
      EXPECT_EQ(module.CacheFiles().size(), c.filedBeside);
    }
    const ToolResult r = module.Host("walk", {SmallArchive()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(WalkSummary(kSmallItems)), std::string::npos) << r.out << r.err;
    ExpectOneIndexAndOneFilePerItem(module.cache(), kSmallItems, kSmallItemSize);
  }
}

TEST_F(SolidCacheWin32, ModuleUnloadedByTheHostStaysUntilItsExtractorEnds) {
  LoadedCopy copy("memory=0\n");
  std::string bytes;
  host::HLOCAL handle = nullptr;
  ASSERT_EQ(copy.GetItem(Archive(), 0, &bytes, &handle), 0);
  EXPECT_TRUE(bytes == ItemBytes(0));
  ASSERT_LT(CacheFileSizes(copy.cache()).size(), static_cast<std::size_t>(kItems)) << "the run was already over";
  copy.Unload();
  // The extractor thread runs module code: its own reference keeps it.
  EXPECT_TRUE(copy.InProcess());
  // At its end the thread gives that reference back, and the module goes.
  EXPECT_TRUE(WaitFor([&] { return !copy.InProcess(); }, std::chrono::seconds(30)));
  // The run went on to its end without the host.
  EXPECT_EQ(CacheFileSizes(copy.cache()).size(), static_cast<std::size_t>(kItems));
}

// A 32-bit and an x64 host walking one archive at once, each with its own
// module (tavu_s.spi and tavu_s.sph, each with a settings file naming the
// same cache folder), in one Wine session as on one Windows desktop: both
// modules name the archive's lock alike, so one run decodes it and the other
// host's requests are served from the disk tier. Each walk gets every item
// right, only one archive lock is ever seen, and the folder ends with one
// index and one file per item. Run by the x64 build, which is told where the
// 32-bit one is (TAVU_PEER_BUILD_DIR).
TEST_F(SolidCacheWin32, HostsOfBothArchitecturesShareOneCacheFolderAndOneDecode) {
  const std::string peer = TAVU_PEER_BUILD_DIR;
  if (peer.empty()) GTEST_SKIP() << "no build of the other architecture was named";
  ModuleFolder own("memory=0\n");
  TempFolder peerFolder;
  const std::string peerModule = peerFolder / "tavu_s.spi";
  fs::copy_file(fs::u8path(peer + "/tavu_s.spi"), fs::u8path(peerModule));
  fs::copy_file(fs::u8path(peer + "/7z.dll"), fs::u8path(peerFolder / "7z.dll"));
  WriteFile(peerModule + ".ini", "[tavu_s]\nshared=1\nfolder=" + own.cache() + "\nmemory=0\n");

  BackgroundProcess peerWalk({peer + "/spi-host.exe", "walk", peerModule, Archive()});
  BackgroundWalk ownWalk(own, Archive());
  ASSERT_TRUE(peerWalk.started() && ownWalk.started());
  std::set<std::string> locks;
  while (peerWalk.Running() || ownWalk.Running()) {
    for (const std::string& name : ArchiveMutexNames()) locks.insert(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string peerOut, ownOut;
  EXPECT_EQ(peerWalk.Wait(&peerOut), 0) << peerOut;
  EXPECT_EQ(ownWalk.Wait(&ownOut), 0) << ownOut;
  for (const std::string* out : {&peerOut, &ownOut}) EXPECT_NE(out->find(WalkSummary()), std::string::npos) << *out;
  EXPECT_EQ(locks.size(), 1u) << "archive locks seen: " << locks.size();
  ExpectOneIndexAndOneFilePerItem(own.cache(), kItems, kItemSize);
}

}  // namespace
