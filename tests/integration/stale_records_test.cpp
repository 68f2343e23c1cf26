// A host's records of an archive whose file was replaced after the host
// listed it: every request for them answers 6, in memory and in file mode,
// through the narrow and the wide exports, on the direct and the solid
// route, also once the host's listing has left the listing cache; nothing
// is handed out or written for them. Once the host lists again (the whole
// listing, or one record through GetFileInfo), the new records are served;
// a listing after the change describes the new file at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMemory = 0x100;
constexpr std::uint32_t kFile = 0;
constexpr int kFileReadError = 6;

using Contents = std::map<std::string, std::string>;

// What a host keeps of a record.
struct HostRecord {
  std::uint32_t position = 0;
  std::uint32_t size = 0;
  std::string name;
};

template <class Char>
std::string FieldText(const Char* field) {
  std::basic_string<Char> text;
  for (std::size_t n = 0; n < 200 && field[n] != 0; ++n) text += field[n];
  if constexpr (std::is_same_v<Char, char>) {
    return text;
  } else {
    return Utf8(text);
  }
}

template <class Record>
std::vector<HostRecord> RecordsOf(host::HLOCAL block) {
  std::vector<HostRecord> all;
  for (auto* r = static_cast<const Record*>(block); r != nullptr && r->method[0] != 0; ++r)
    all.push_back({static_cast<std::uint32_t>(r->position), static_cast<std::uint32_t>(r->filesize),
                   FieldText(r->filename)});
  platform::LocalRelease(block);
  return all;
}

// The host's door: the narrow or the wide exports.
struct Door {
  bool wide = false;

  std::vector<HostRecord> List(const std::string& archive) const {
    host::HLOCAL block = nullptr;
    const int code = wide ? PluginUnderTest().getArchiveInfoW(Wide(archive).c_str(), 0, 0, &block)
                          : PluginUnderTest().getArchiveInfo(Narrow(archive).c_str(), 0, 0, &block);
    EXPECT_EQ(code, 0) << archive;
    return wide ? RecordsOf<host::fileInfoW>(block) : RecordsOf<host::fileInfo>(block);
  }

  // One record by name through GetFileInfo(W), which lists too.
  int Info(const std::string& archive, const std::string& name) const {
    if (wide) {
      host::fileInfoW info{};
      return PluginUnderTest().getFileInfoW(Wide(archive).c_str(), 0, Wide(name).c_str(), 0, &info);
    }
    host::fileInfo info{};
    return PluginUnderTest().getFileInfo(Narrow(archive).c_str(), 0, Narrow(name).c_str(), 0, &info);
  }

  // The item in memory mode; on 0, the bytes the host's record says it has.
  int ToMemory(const std::string& archive, const HostRecord& record, std::string* bytes) const {
    host::HLOCAL block = nullptr;
    const int code =
        wide ? PluginUnderTest().getFileW(Wide(archive).c_str(), record.position, &block, kMemory, nullptr, 0)
             : PluginUnderTest().getFile(Narrow(archive).c_str(), record.position, &block, kMemory, nullptr, 0);
    bytes->clear();
    if (code == 0) {
      bytes->assign(static_cast<const char*>(block), record.size);
    } else {
      EXPECT_EQ(block, nullptr);
    }
    if (block != nullptr) platform::LocalRelease(block);
    return code;
  }

  // The item in file mode into `folder`; the files written there, by name.
  int ToFolder(const std::string& archive, const HostRecord& record, const std::string& folder,
               Contents* written) const {
    MakeFolders(folder);
    const int code = wide ? PluginUnderTest().getFileW(Wide(archive).c_str(), record.position,
                                                      const_cast<char16_t*>(Wide(folder).c_str()), kFile, nullptr, 0)
                          : PluginUnderTest().getFile(Narrow(archive).c_str(), record.position,
                                                     const_cast<char*>(Narrow(folder).c_str()), kFile, nullptr, 0);
    written->clear();
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder)))
      (*written)[entry.path().filename().u8string()] = ReadFile(entry.path().u8string());
    fs::remove_all(fs::u8path(folder));
    return code;
  }

  // Memory or file mode; on 0, the bytes of the item written under the
  // record's name (file mode) or of the block.
  int Get(const std::string& archive, const HostRecord& record, bool memory, const std::string& folder,
          std::string* bytes) const {
    if (memory) return ToMemory(archive, record, bytes);
    Contents written;
    const int code = ToFolder(archive, record, folder, &written);
    bytes->clear();
    if (code != 0) {
      EXPECT_TRUE(written.empty()) << "a file was left for a failed request";
    } else {
      EXPECT_EQ(written.size(), 1u);
      EXPECT_EQ(written.count(record.name), 1u) << "a file of another name than " << record.name;
      if (written.count(record.name) != 0) *bytes = written[record.name];
    }
    return code;
  }
};

// The old file's items are longer than the new file's at the same
// positions, and named otherwise: a host taking the size from its record
// would read past a new block's end, and file mode would write another name.
const Contents kOldItems = {{"a_old.bin", NoiseBytes(90000, 11)}, {"b_old.bin", NoiseBytes(70000, 12)},
                            {"c_old.bin", NoiseBytes(50000, 13)}};
const Contents kNewItems = {{"a_new.bin", NoiseBytes(900, 21)}, {"b_new.bin", NoiseBytes(700, 22)},
                            {"c_new.bin", NoiseBytes(500, 23)}};

struct Kind {
  const char* name;
  const char* extension;
  std::vector<std::string> switches;
};
const Kind kKinds[] = {
    {"zip, direct route", ".zip", {"-tzip", "-mx=1"}},
    {"solid 7z, solid route narrow", ".7z", {"-t7z", "-ms=on", "-mx=1"}},
};

// An archive of `items` at `archive`, put there as a program saving a file
// does: written beside it, then renamed over it. On Windows the old file's
// name stays taken while the solid cache's run of it still reads it (a
// removed file open elsewhere lingers until its last handle goes), so the
// rename is tried again for a while.
void PutArchive(const TempFolder& tmp, const std::string& archive, const Contents& items,
                const std::vector<std::string>& switches, const std::string& tag) {
  const std::string made = tmp / (tag + fs::u8path(archive).extension().u8string());
  MakeArchive(made, tmp / ("src_" + tag), items, switches);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::error_code error;
    fs::remove(fs::u8path(archive), error);  // not every run-time library renames over a file
    fs::rename(fs::u8path(made), fs::u8path(archive), error);
    if (!error) return;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << error.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

const std::string& Bytes(const Contents& items, const std::string& name) {
  static const std::string none;
  const auto found = items.find(name);
  return found == items.end() ? none : found->second;
}

// Each record of the new listing comes, whole, as the new file holds it.
void ExpectServed(const Door& door, const std::string& archive, const TempFolder& tmp, bool memory,
                  const Contents& items) {
  const std::vector<HostRecord> records = door.List(archive);
  ASSERT_EQ(records.size(), items.size());
  for (const HostRecord& record : records) {
    std::string bytes;
    EXPECT_EQ(door.Get(archive, record, memory, tmp / "out", &bytes), 0) << record.name;
    EXPECT_TRUE(bytes == Bytes(items, record.name)) << record.name;
  }
}

// Every record the host holds answers 6, asked twice each (the first 6 must
// not make the second request list on its own and serve the new file).
void ExpectRefused(const Door& door, const std::string& archive, const TempFolder& tmp, bool memory,
                   const std::vector<HostRecord>& records) {
  for (int round = 0; round < 2; ++round) {
    for (const HostRecord& record : records) {
      std::string bytes;
      EXPECT_EQ(door.Get(archive, record, memory, tmp / "out", &bytes), kFileReadError)
          << record.name << ", round " << round;
    }
  }
}

struct Road {
  const char* name;
  Door door;
  bool memory;
};
const Road kRoads[] = {
    {"narrow, memory", {false}, true},
    {"narrow, file", {false}, false},
    {"wide, memory", {true}, true},
    {"wide, file", {true}, false},
};

}  // namespace

// The host lists, takes an item, the file is replaced, the host asks for its
// records again: 6 for each, every time, until it lists again; then the new
// records come.
TEST(StaleRecords, ReplacedArchiveAnswers6UntilTheHostListsAgain) {
  for (const Kind& kind : kKinds) {
    for (const Road& road : kRoads) {
      SCOPED_TRACE(std::string(kind.name) + ", " + road.name);
      TempFolder tmp;
      const std::string archive = tmp / (std::string("shown") + kind.extension);
      PutArchive(tmp, archive, kOldItems, kind.switches, "old");
      const std::vector<HostRecord> records = road.door.List(archive);
      ASSERT_EQ(records.size(), kOldItems.size());
      std::string bytes;
      ASSERT_EQ(road.door.Get(archive, records.front(), road.memory, tmp / "out", &bytes), 0);
      ASSERT_TRUE(bytes == Bytes(kOldItems, records.front().name));

      PutArchive(tmp, archive, kNewItems, kind.switches, "new");
      ExpectRefused(road.door, archive, tmp, road.memory, records);
      ExpectServed(road.door, archive, tmp, road.memory, kNewItems);
    }
  }
}

// A host that lists again right after the file changed, before any
// request, is given the new file's records, not the listing kept of the
// old one.
TEST(StaleRecords, ListingAfterTheChangeDescribesTheNewFile) {
  for (const Kind& kind : kKinds) {
    for (const Road& road : kRoads) {
      SCOPED_TRACE(std::string(kind.name) + ", " + road.name);
      TempFolder tmp;
      const std::string archive = tmp / (std::string("relisted") + kind.extension);
      PutArchive(tmp, archive, kOldItems, kind.switches, "old");
      ASSERT_EQ(road.door.List(archive).size(), kOldItems.size());
      PutArchive(tmp, archive, kNewItems, kind.switches, "new");
      ExpectServed(road.door, archive, tmp, road.memory, kNewItems);
    }
  }
}

// The change is seen also when the host's listing has left the sixteen
// slots of the listing cache; and a record asked by name (GetFileInfo) is a
// new listing as well.
TEST(StaleRecords, SeenAfterTheListingLeftTheCacheAndGetFileInfoListsAgain) {
  for (const Door door : {Door{false}, Door{true}}) {
    SCOPED_TRACE(door.wide ? "wide" : "narrow");
    TempFolder tmp;
    const std::string archive = tmp / "shown.zip";
    PutArchive(tmp, archive, kOldItems, {"-tzip"}, "old");
    const std::vector<HostRecord> records = door.List(archive);
    ASSERT_EQ(records.size(), kOldItems.size());
    for (int i = 0; i < 16; ++i) {
      const std::string other = tmp / ("other" + std::to_string(i) + ".zip");
      MakeArchive(other, tmp / ("o" + std::to_string(i)), {{"x.txt", "x"}}, {"-tzip"});
      ASSERT_EQ(door.List(other).size(), 1u);
    }
    PutArchive(tmp, archive, kNewItems, {"-tzip"}, "new");
    ExpectRefused(door, archive, tmp, true, records);

    ASSERT_EQ(door.Info(archive, "b_new.bin"), 0);
    const HostRecord renewed{1, static_cast<std::uint32_t>(Bytes(kNewItems, "b_new.bin").size()), "b_new.bin"};
    std::string bytes;
    EXPECT_EQ(door.ToMemory(archive, renewed, &bytes), 0);
    EXPECT_TRUE(bytes == Bytes(kNewItems, "b_new.bin"));
  }
}

// An archive the host never listed in this process is served from the
// listing the module makes for the request, and its records stay the
// host's: a later replacement is refused the same way.
TEST(StaleRecords, ArchiveNeverListedIsServedAndThenWatched) {
  for (const Door door : {Door{false}, Door{true}}) {
    SCOPED_TRACE(door.wide ? "wide" : "narrow");
    TempFolder tmp;
    const std::string archive = tmp / "unlisted.zip";
    PutArchive(tmp, archive, kOldItems, {"-tzip"}, "old");
    const HostRecord first{0, static_cast<std::uint32_t>(Bytes(kOldItems, "a_old.bin").size()), "a_old.bin"};
    std::string bytes;
    ASSERT_EQ(door.ToMemory(archive, first, &bytes), 0);
    EXPECT_TRUE(bytes == Bytes(kOldItems, "a_old.bin"));

    PutArchive(tmp, archive, kNewItems, {"-tzip"}, "new");
    ExpectRefused(door, archive, tmp, true, {first});
    ExpectServed(door, archive, tmp, true, kNewItems);
  }
}
