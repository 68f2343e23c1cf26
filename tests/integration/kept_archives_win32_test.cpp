// Archives the module keeps between requests, as a Windows host and the
// shell meet them: a kept archive holds no file between requests, so its
// file can be renamed, deleted, replaced or rewritten at any time, and the
// old path never serves bytes that the file there does not hold under that
// name, neither from the kept archive nor from the solid cache; and a host
// that unloads the module while it keeps archives finds the module gone once
// the closer has closed them, and can load it again.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/loaded_module_win32.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"
#include "tests/support/wide_text_win32.h"
#include "tools/plugin_api.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMemoryMode = 0x100;
constexpr int kFileReadError = 6;

// Item name -> content.
using Contents = std::map<std::string, std::string>;

enum class Form { Narrow, Wide };

const char* FormName(Form form) { return form == Form::Narrow ? "GetFile" : "GetFileW"; }

std::wstring W(const std::string& path) { return WideFromUtf8(path); }

// 0 when this process could open the file for reading and writing, for
// itself alone, as an editor does; else the system's error
// (ERROR_SHARING_VIOLATION while someone else has it open).
DWORD OpenAlone(const std::string& path) {
  const HANDLE file = ::CreateFileW(W(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(file);
  return 0;
}

// The file's bytes replaced by `bytes` in place: the same file, written.
bool Rewrite(const std::string& path, const std::string& bytes) {
  const HANDLE file =
      ::CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  return ::CloseHandle(file) && ok;
}

// Archives of one type whose items have names and contents of the same
// lengths come out the same size: a stored zip, a tar, and a solid 7z whose
// one block is coded by a filter that keeps its size, with its headers
// uncompressed.
void MakeArchiveOf(const std::string& type, const std::string& archive, const Contents& files) {
  TempFolder sources;
  std::vector<std::string> switches = {"-t" + type};
  if (type == "zip") switches.push_back("-mx=0");
  if (type == "7z") switches.insert(switches.end(), {"-m0=Delta:1", "-ms=on", "-mhc=off"});
  MakeArchive(archive, sources.path(), files, switches);
}

void MakeZip(const std::string& archive, const Contents& files) { MakeArchiveOf("zip", archive, files); }

struct SizeAndTime {
  std::uint64_t size = 0;
  FILETIME lastWrite{};
  bool operator==(const SizeAndTime& o) const {
    return size == o.size && ::CompareFileTime(&lastWrite, &o.lastWrite) == 0;
  }
};

SizeAndTime SizeAndTimeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  SizeAndTime st;
  if (!::GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &data)) return st;
  st.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  st.lastWrite = data.ftLastWriteTime;
  return st;
}

bool SetLastWriteTime(const std::string& path, const FILETIME& time) {
  const HANDLE file = ::CreateFileW(W(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool set = ::SetFileTime(file, nullptr, nullptr, &time) != 0;
  ::CloseHandle(file);
  return set;
}

// A listing as a host keeps it: position -> full item name.
using Listing = std::map<std::uint32_t, std::string>;

template <class Record>
Listing RecordsOf(host::HLOCAL block) {
  Listing listing;
  if (block == nullptr) return listing;
  for (const auto* r = static_cast<const Record*>(block); r->method[0] != 0; ++r) {
    using Char = std::remove_const_t<std::remove_reference_t<decltype(r->path[0])>>;
    std::basic_string<Char> name(r->path);
    name += r->filename;
    if constexpr (std::is_same_v<Char, char>) {
      listing[r->position] = name;
    } else {
      listing[r->position] = Utf8(name);
    }
  }
  platform::LocalRelease(block);
  return listing;
}

std::vector<std::string> NamesOf(const Listing& listing) {
  std::vector<std::string> names;
  for (const auto& [position, name] : listing) names.push_back(name);
  return names;
}

std::vector<std::string> NamesOf(const Contents& contents) {
  std::vector<std::string> names;
  for (const auto& [name, content] : contents) names.push_back(name);
  return names;
}

// The module loaded as a host loads it, with the host's listing, request
// and walk.
class LoadedModule : public LoadedModuleCopy {
 public:
  Listing List(Form form, const std::string& archive) {
    host::HLOCAL block = nullptr;
    if (form == Form::Narrow) {
      if ((*this)->getArchiveInfo(Narrow(archive).c_str(), 0, 0, &block) != 0) return {};
      return RecordsOf<host::fileInfo>(block);
    }
    if ((*this)->getArchiveInfoW(Wide(archive).c_str(), 0, 0, &block) != 0) return {};
    return RecordsOf<host::fileInfoW>(block);
  }

  // The item at `position` in memory; its bytes into `bytes` (emptied
  // first). A failure leaves the host's handle variable null.
  int Get(Form form, const std::string& archive, std::uint32_t position, std::string* bytes) {
    bytes->clear();
    host::HLOCAL handle = nullptr;
    const std::int32_t at = static_cast<std::int32_t>(position);
    const int code = form == Form::Narrow
                         ? (*this)->getFile(Narrow(archive).c_str(), at, &handle, kMemoryMode, nullptr, 0)
                         : (*this)->getFileW(Wide(archive).c_str(), at, &handle, kMemoryMode, nullptr, 0);
    if (code != 0) {
      EXPECT_EQ(handle, nullptr) << "code " << code;
    }
    if (handle != nullptr) {
      bytes->assign(static_cast<const char*>(handle), ::LocalSize(handle));
      platform::LocalRelease(handle);
    }
    return code;
  }

  // A host's walk: the listing, then every item, each byte-equal to what
  // 7z was given.
  void ExpectWalkServes(Form form, const std::string& archive, const Contents& contents) {
    const Listing listing = List(form, archive);
    EXPECT_EQ(NamesOf(listing), NamesOf(contents));
    for (const auto& [position, name] : listing) {
      std::string bytes;
      EXPECT_EQ(Get(form, archive, position, &bytes), 0) << name;
      EXPECT_TRUE(contents.count(name) == 1 && bytes == contents.at(name)) << name << ": " << bytes.size() << " bytes";
    }
  }

  // A host's walk of the archive at `archive` after the file there became
  // one holding `now`, starting from the listing it had from before: every
  // item served is the file's item of the name the host knows, never the
  // old bytes nor another item's under that name. At an answer of 6 the
  // host lists again and starts over. The listing it had may come back once
  // more (a cached listing goes when a request finds that it does not
  // describe the file); the walk of the new file's listing is served whole.
  void ExpectReplacementServed(Form form, const std::string& archive, const Listing& before, const Contents& now) {
    Listing listing = before;
    bool served = false;
    for (int round = 0; round < 3 && !served; ++round) {
      served = true;
      for (const auto& [position, name] : listing) {
        SCOPED_TRACE("round " + std::to_string(round) + ", position " + std::to_string(position) + " listed as " +
                     name);
        std::string bytes;
        const int code = Get(form, archive, position, &bytes);
        if (code == 0) {
          EXPECT_TRUE(now.count(name) == 1 && bytes == now.at(name))
              << "served " << bytes.size() << " bytes that the file has under no such name";
          continue;
        }
        EXPECT_EQ(code, kFileReadError);
        served = false;
        break;
      }
      if (!served) listing = List(form, archive);
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(NamesOf(listing), NamesOf(now));
  }
};

class KeptArchives : public testing::Test {
 protected:
  static void SetUpTestSuite() { module_ = new LoadedModule; }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  static LoadedModule& module() { return *module_; }

  static LoadedModule* module_;
};

LoadedModule* KeptArchives::module_ = nullptr;

TEST_F(KeptArchives, ArchiveKeptBetweenRequestsHoldsNoFile) {
  TempFolder place;
  const std::string path = place / "album.zip";
  const Contents contents = {{"a.txt", NoiseBytes(4000, 7)}, {"b.txt", NoiseBytes(9000, 8)}};
  MakeZip(path, contents);
  std::string bytes;
  for (const Form form : {Form::Narrow, Form::Wide}) {
    SCOPED_TRACE(FormName(form));
    EXPECT_EQ(NamesOf(module().List(form, path)), NamesOf(contents));
    EXPECT_EQ(OpenAlone(path), 0u);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(module().Get(form, path, 1, &bytes), 0);
      EXPECT_TRUE(bytes == contents.at("b.txt"));
      EXPECT_EQ(OpenAlone(path), 0u) << "the file is held after the request";
    }
  }
  // A request that cannot have the file is not served from what is kept;
  // once the file is free again it is.
  const HANDLE editor = ::CreateFileW(W(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(editor, INVALID_HANDLE_VALUE);
  EXPECT_EQ(module().Get(Form::Narrow, path, 0, &bytes), kFileReadError);
  ::CloseHandle(editor);
  EXPECT_EQ(module().Get(Form::Narrow, path, 0, &bytes), 0);
  EXPECT_TRUE(bytes == contents.at("a.txt"));
}

TEST_F(KeptArchives, KeptFileRenamedDeletedOrReplacedIsNeverServedUnderItsOldPath) {
  enum class Removal { Rename, Delete, ReplaceOver };
  const Contents before = {{"p1.txt", NoiseBytes(3000, 1)}, {"p2.txt", NoiseBytes(5000, 2)}};
  const Contents after = {{"q1.txt", NoiseBytes(4000, 3)}, {"q2.txt", NoiseBytes(2000, 4)}, {"q3.txt", "q\n"}};
  const struct {
    Form form;
    Removal removal;
    const char* what;
  } cases[] = {
      {Form::Narrow, Removal::Rename, "renamed"},   {Form::Wide, Removal::Rename, "renamed"},
      {Form::Narrow, Removal::Delete, "deleted"},   {Form::Wide, Removal::Delete, "deleted"},
      {Form::Narrow, Removal::ReplaceOver, "saved over"}, {Form::Wide, Removal::ReplaceOver, "saved over"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FormName(c.form)) + ", " + c.what);
    TempFolder place;
    const std::string path = place / "album.zip", moved = place / "moved.zip", next = place / "next.zip";
    MakeZip(path, before);
    MakeZip(next, after);
    const Listing listing = module().List(c.form, path);
    ASSERT_EQ(NamesOf(listing), NamesOf(before));
    const std::uint32_t second = std::next(listing.begin())->first;
    std::string bytes;
    ASSERT_EQ(module().Get(c.form, path, second, &bytes), 0);
    EXPECT_TRUE(bytes == before.at("p2.txt"));

    switch (c.removal) {
      case Removal::Rename:
        ASSERT_TRUE(::MoveFileW(W(path).c_str(), W(moved).c_str())) << ::GetLastError();
        // The file under its new name is the same archive, whole.
        EXPECT_EQ(module().Get(c.form, moved, second, &bytes), 0);
        EXPECT_TRUE(bytes == before.at("p2.txt"));
        break;
      case Removal::Delete:
        ASSERT_TRUE(::DeleteFileW(W(path).c_str())) << ::GetLastError();
        break;
      case Removal::ReplaceOver:
        // The way programs save: a new file written beside, then moved over
        // the old one.
        ASSERT_TRUE(::MoveFileExW(W(next).c_str(), W(path).c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
        break;
    }
    if (c.removal != Removal::ReplaceOver) {
      EXPECT_EQ(module().Get(c.form, path, second, &bytes), kFileReadError);
      EXPECT_TRUE(bytes.empty());
      // Another archive put where the old one was.
      ASSERT_TRUE(::MoveFileW(W(next).c_str(), W(path).c_str())) << ::GetLastError();
    }
    module().ExpectReplacementServed(c.form, path, listing, after);
  }
}

TEST_F(KeptArchives, FileChangedWithItsSizeAndTimeKeptIsNotServedFromWhatWasKeptOfTheOld) {
  enum class Way { RewrittenInPlace, RenamedIntoPlace, ReplacedOver };
  const std::string a = NoiseBytes(4096, 11), b = NoiseBytes(4096, 12), c = NoiseBytes(4096, 13),
                    d = NoiseBytes(4096, 14);
  const Contents before = {{"y1.txt", a}, {"y2.txt", b}};
  const Contents sameNames = {{"y1.txt", c}, {"y2.txt", d}}, swapped = {{"y1.txt", b}, {"y2.txt", a}},
                 otherNames = {{"x1.txt", c}, {"x2.txt", d}};
  // A zip's checksums tell its items apart; a tar has none, so a new file's
  // records may match the listing, and are then served at once; the items
  // of the solid 7z come from the solid cache, filed under the path, size
  // and time, which the new file shares.
  const struct {
    const char* type;
    const Contents& now;
    const char* what;
    Way way;
    Form form;
  } cases[] = {
      {"zip", sameNames, "new contents under the same names", Way::RewrittenInPlace, Form::Narrow},
      {"zip", otherNames, "other names of the same length", Way::ReplacedOver, Form::Wide},
      {"tar", otherNames, "other names of the same length", Way::RewrittenInPlace, Form::Narrow},
      {"tar", swapped, "the contents swapped between the names", Way::RewrittenInPlace, Form::Wide},
      {"tar", sameNames, "new contents under the same names", Way::ReplacedOver, Form::Narrow},
      {"tar", otherNames, "other names of the same length", Way::RenamedIntoPlace, Form::Wide},
      {"7z", sameNames, "new contents under the same names", Way::RewrittenInPlace, Form::Narrow},
      {"7z", swapped, "the contents swapped between the names", Way::ReplacedOver, Form::Narrow},
      {"7z", otherNames, "other names of the same length", Way::RenamedIntoPlace, Form::Narrow},
  };
  for (const auto& k : cases) {
    const char* way = k.way == Way::RewrittenInPlace   ? "rewritten in place"
                      : k.way == Way::RenamedIntoPlace ? "renamed into place"
                                                       : "moved over it";
    SCOPED_TRACE(std::string(k.type) + ", " + k.what + ", " + way + ", " + FormName(k.form));
    TempFolder place;
    const std::string path = place / ("album." + std::string(k.type)), next = place / ("next." + std::string(k.type));
    MakeArchiveOf(k.type, path, before);
    MakeArchiveOf(k.type, next, k.now);
    const SizeAndTime old = SizeAndTimeOf(path);
    ASSERT_EQ(SizeAndTimeOf(next).size, old.size) << "the two archives differ in size";
    ASSERT_TRUE(SetLastWriteTime(next, old.lastWrite));
    const std::string nextBytes = ReadFile(next);

    const Listing listing = module().List(k.form, path);
    module().ExpectWalkServes(k.form, path, before);
    // A solid archive's extractor may still be closing the file it read.
    ASSERT_TRUE(WaitFor([&] { return OpenAlone(path) == 0; }, std::chrono::seconds(1)));
    switch (k.way) {
      case Way::RewrittenInPlace:
        ASSERT_TRUE(Rewrite(path, nextBytes)) << ::GetLastError();
        ASSERT_TRUE(SetLastWriteTime(path, old.lastWrite)) << ::GetLastError();
        break;
      case Way::RenamedIntoPlace:
        ASSERT_TRUE(::MoveFileW(W(path).c_str(), W(path + ".old").c_str())) << ::GetLastError();
        ASSERT_TRUE(::MoveFileW(W(next).c_str(), W(path).c_str())) << ::GetLastError();
        break;
      case Way::ReplacedOver:
        ASSERT_TRUE(::MoveFileExW(W(next).c_str(), W(path).c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
        break;
    }
    ASSERT_TRUE(SizeAndTimeOf(path) == old);
    ASSERT_TRUE(ReadFile(path) == nextBytes);
    module().ExpectReplacementServed(k.form, path, listing, k.now);
  }
}

// A host that unloads the module while it keeps an archive.
class KeptArchivesUnload : public testing::Test {
 protected:
  void SetUp() override { MakeZip(archive_, contents_); }

  TempFolder place_;
  const std::string archive_ = place_ / "album.zip";
  const Contents contents_ = {{"a.txt", NoiseBytes(3000, 21)}, {"b.txt", NoiseBytes(6000, 22)}, {"c.txt", "c\n"}};
};

TEST_F(KeptArchivesUnload, ModuleStaysUntilTheCloserHasClosedWhatItKeptThenGoes) {
  LoadedModule module;
  module.ExpectWalkServes(Form::Narrow, archive_, contents_);
  module.Unload();
  // The closer runs module code: its own reference keeps the module.
  EXPECT_TRUE(module.InProcess());
  // Loaded again meanwhile, it is the same module, with what it keeps.
  module.Load();
  module.ExpectWalkServes(Form::Wide, archive_, contents_);
  module.Unload();
  EXPECT_TRUE(WaitFor([&] { return !module.InProcess(); }, std::chrono::seconds(5)));
  module.Load();
  module.ExpectWalkServes(Form::Narrow, archive_, contents_);
  module.ExpectWalkServes(Form::Wide, archive_, contents_);
}

TEST_F(KeptArchivesUnload, UnloadJustAsTheCloserIsDueLeavesNoModuleBehind) {
  LoadedModule module;
  // Around 1.5 s the closer is closing the archive, ending its loop or
  // giving its module reference back.
  for (const int idle : {1400, 1500, 1500, 1550, 1500, 1600}) {
    SCOPED_TRACE("unloaded " + std::to_string(idle) + " ms after the last request");
    module.ExpectWalkServes(Form::Narrow, archive_, contents_);
    ::Sleep(static_cast<DWORD>(idle));
    module.Unload();
    EXPECT_TRUE(WaitFor([&] { return !module.InProcess(); }, std::chrono::seconds(5)));
    module.Load();
  }
  module.ExpectWalkServes(Form::Wide, archive_, contents_);
}

}  // namespace
