// spi-host get, walk and dump: items out of an archive, the way a host takes
// them. get fetches one item (into memory, then into a file of the item's
// name here, or as a file written by the plug-in into a folder); walk does
// what a picture viewer does, every item in turn into memory, and checks each
// against its record; dump takes the whole archive in one pass through
// ExtractSolidArchive and writes it out below a folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/text.h"
#include "tools/commands.h"
#include "tools/crc32.h"

namespace host {

namespace {

// A name part from an archive that may be used as a file or folder name
// here: not empty, not "." or "..", no separator of either platform.
bool IsPlainName(const std::u16string& part) {
  if (part.empty() || part == u"." || part == u"..") return false;
  for (char16_t c : part) {
    if (c == u'/' || c == u'\\' || c == u':') return false;
  }
  return true;
}

// The listing of `archive` (narrow), freed when it goes.
// The narrow exports or the wide ones, as a host uses one form: the
// archive's name in that form, its listing and its items.
struct NarrowForm {
  using Record = fileInfo;
  using Name = std::string;
  static Name NameOf(const std::string& archive) { return archive; }
  static int List(Plugin& plugin, const Name& archive, HLOCAL* block) {
    return plugin.getArchiveInfo(archive.c_str(), 0, 0, block);
  }
  static int Get(Plugin& plugin, const Name& archive, HostULong position, HLOCAL* block) {
    return plugin.getFile(archive.c_str(), static_cast<HostLong>(position), block, kMemoryMode, nullptr, 0);
  }
};

struct WideForm {
  using Record = fileInfoW;
  using Name = std::u16string;
  static Name NameOf(const std::string& archive) { return platform::ToUtf16(archive, platform::CodePage::Ansi); }
  static int List(Plugin& plugin, const Name& archive, HLOCAL* block) {
    return plugin.getArchiveInfoW(archive.c_str(), 0, 0, block);
  }
  static int Get(Plugin& plugin, const Name& archive, HostULong position, HLOCAL* block) {
    return plugin.getFileW(archive.c_str(), static_cast<HostLong>(position), block, kMemoryMode, nullptr, 0);
  }
};

template <class Form = NarrowForm>
class Listing {
 public:
  Listing(Plugin& plugin, const typename Form::Name& archive) { code_ = Form::List(plugin, archive, &block_); }
  ~Listing() { platform::LocalRelease(block_); }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  int code() const { return code_; }
  std::vector<typename Form::Record> records() const {
    using Record = typename Form::Record;
    std::vector<Record> all;
    for (auto* r = static_cast<const Record*>(block_); r != nullptr && r->method[0] != 0; ++r) all.push_back(*r);
    return all;
  }

 private:
  HLOCAL block_ = nullptr;
  int code_ = -1;
};

bool ParsePosition(const std::string& text, HostLong* position) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || value < 0) return false;
  if (static_cast<unsigned long long>(value) > ~HostULong{0} / 2) return false;  // past the host's position
  *position = static_cast<HostLong>(value);
  return true;
}

}  // namespace

int GetCommand(Plugin& plugin, const Args& args) {
  if (args.size() != 2 && args.size() != 3) return Fail("get: arguments", -1);
  if (plugin.getFile == nullptr) return Fail("GetFile lookup", -1);
  const std::string& archive = args[0];
  HostLong position = 0;
  if (!ParsePosition(args[1], &position)) return Fail("get: position", -1);

  if (args.size() == 3) {
    const int code = plugin.getFile(archive.c_str(), position, const_cast<char*>(args[2].c_str()), 0, nullptr, 0);
    if (code != 0) return Fail("GetFile", code);
    std::printf("wrote item %lld into %s\n", static_cast<long long>(position), args[2].c_str());
    return 0;
  }

  // Memory mode: the block's length is the record's size, which the host
  // learns from the listing.
  Listing<> listing(plugin, archive);
  if (listing.code() != 0) return Fail("GetArchiveInfo", listing.code());
  const fileInfo* record = nullptr;
  const std::vector<fileInfo> records = listing.records();
  for (const fileInfo& r : records) {
    if (r.position == static_cast<HostULong>(position)) record = &r;
  }
  if (record == nullptr) return Fail("get: no item at that position", -1);
  const std::string name = FieldText(record->filename);
  if (!IsPlainName(platform::ToUtf16(name, platform::CodePage::Utf8))) return Fail("get: unusable item name", -1);

  HLOCAL block = nullptr;
  const int code = plugin.getFile(archive.c_str(), position, &block, kMemoryMode, nullptr, 0);
  if (code != 0) return Fail("GetFile", code);
  if (record->filesize == 0) {
    platform::LocalRelease(block);
    std::fprintf(stderr, "spi-host: the record gives no size, so the block's length is unknown here; "
                         "give a folder to have the plug-in write the file\n");
    return 1;
  }
  std::ofstream out(std::filesystem::u8path(name), std::ios::binary);
  out.write(static_cast<const char*>(block), record->filesize);
  platform::LocalRelease(block);
  if (!out) return Fail("get: writing the file", -1);
  std::printf("wrote %llu bytes to %s\n", static_cast<unsigned long long>(record->filesize), name.c_str());
  return 0;
}

namespace {

template <class Form>
bool WalkOnce(Plugin& plugin, const typename Form::Name& archive) {
  const Clock::time_point start = Clock::now();
  Listing<Form> listing(plugin, archive);
  if (listing.code() != 0) {
    Fail("GetArchiveInfo", listing.code());
    return false;
  }
  const std::vector<typename Form::Record> records = listing.records();

  std::size_t failed = 0, mismatched = 0, unchecked = 0;
  std::uint64_t bytes = 0;
  double firstItemSeconds = -1;
  // When each of the first items came: what a viewer's user waits for,
  // picture by picture.
  constexpr std::size_t kTimedItems = 10;
  std::vector<double> itemSeconds;
  Clock::time_point lastReport = start;
  bool reported = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const typename Form::Record& record = records[i];
    HLOCAL block = nullptr;
    const int code = Form::Get(plugin, archive, record.position, &block);
    if (i == 0) firstItemSeconds = SecondsSince(start);
    if (i < kTimedItems) itemSeconds.push_back(SecondsSince(start));
    if (code != 0) {
      ++failed;
      std::fprintf(stderr, "%sspi-host: walk: item %llu (%s): GetFile failed: %d (%s)\n", reported ? "\n" : "",
                   static_cast<unsigned long long>(record.position), FieldText(record.filename).c_str(), code,
                   CodeInWords(code));
      reported = false;
      continue;
    }
    bytes += record.filesize;
    if (record.crc == 0 || record.filesize == 0) {
      ++unchecked;
    } else if (Crc32(block, record.filesize) != record.crc) {
      ++mismatched;
      std::fprintf(stderr, "%sspi-host: walk: item %llu (%s): CRC mismatch\n", reported ? "\n" : "",
                   static_cast<unsigned long long>(record.position), FieldText(record.filename).c_str());
      reported = false;
    }
    platform::LocalRelease(block);

    // Long walks show where they are, on one line that is rewritten.
    const Clock::time_point now = Clock::now();
    if (now - start > std::chrono::seconds(1) && now - lastReport > std::chrono::milliseconds(500)) {
      std::fprintf(stderr, "\rwalk: %zu/%zu items, %.1f MB", i + 1, records.size(), bytes / 1048576.0);
      std::fflush(stderr);
      lastReport = now;
      reported = true;
    }
  }
  if (reported) std::fprintf(stderr, "\n");

  const double seconds = SecondsSince(start);
  const double rate = seconds > 0 ? 1.0 / seconds : 0;
  std::printf("walked %zu items, %llu bytes in %.3f s: %.1f items/s, %.2f MB/s\n", records.size(),
              static_cast<unsigned long long>(bytes), seconds, records.size() * rate, bytes / 1048576.0 * rate);
  if (firstItemSeconds >= 0) std::printf("first item after %.3f s\n", firstItemSeconds);
  if (!itemSeconds.empty()) {
    std::printf("first items after (s):");
    for (const double at : itemSeconds) std::printf(" %.3f", at);
    std::printf("\n");
  }
  std::printf("crc ok %zu, mismatched %zu, unchecked %zu, failed %zu\n",
              records.size() - failed - mismatched - unchecked, mismatched, unchecked, failed);
  return failed == 0 && mismatched == 0;
}

}  // namespace

int WalkCommand(Plugin& plugin, const Args& args) {
  // walk [--wide] ARCHIVE [--times N]: the walk done N times in this one
  // process, as a viewer that shows the pictures again does; with --wide
  // through GetArchiveInfoW and GetFileW, as a host that prefers them does.
  Args rest = args;
  const bool wide = !rest.empty() && rest[0] == "--wide";
  if (wide) rest.erase(rest.begin());
  int times = 1;
  if (rest.size() == 3 && rest[1] == "--times") times = std::atoi(rest[2].c_str());
  if ((rest.size() != 1 && rest.size() != 3) || times < 1) return Fail("walk: arguments", -1);
  if ((wide ? plugin.getFileW == nullptr : plugin.getFile == nullptr)) return Fail("GetFile lookup", -1);
  const std::string& archive = rest[0];
  bool allGood = true;
  for (int round = 1; round <= times; ++round) {
    if (times > 1) std::printf("round %d\n", round);
    allGood = (wide ? WalkOnce<WideForm>(plugin, WideForm::NameOf(archive))
                    : WalkOnce<NarrowForm>(plugin, NarrowForm::NameOf(archive))) &&
              allGood;
  }
  return allGood ? 0 : 1;
}

namespace {

// The state of one dump: the data callback has no argument of the caller's
// own, so it finds the dump here.
struct Dump {
  std::filesystem::path root;
  const fileInfoW* current = nullptr;  // the record of the open file
  bool currentRefused = false;
  std::ofstream out;
  std::size_t items = 0, refused = 0, writeErrors = 0;
  std::uint64_t bytes = 0;
};
Dump* activeDump = nullptr;

// The place of an item below the root, from its record's folder part and
// last part; false when a part would lead out of the root.
bool PlaceOf(const fileInfoW& record, const std::filesystem::path& root, std::filesystem::path* place) {
  std::u16string folder = std::u16string(record.path, std::char_traits<char16_t>::length(record.path));
  std::filesystem::path at = root;
  std::size_t start = 0;
  while (start < folder.size()) {
    std::size_t cut = folder.find(u'\\', start);
    if (cut == std::u16string::npos) cut = folder.size();
    const std::u16string part = folder.substr(start, cut - start);
    if (!IsPlainName(part)) return false;
    at /= std::filesystem::path(part);
    start = cut + 1;
  }
  std::size_t n = 0;
  while (n < 200 && record.filename[n] != 0) ++n;
  const std::u16string name(record.filename, n);
  if (!IsPlainName(name)) return false;
  *place = at / std::filesystem::path(name);
  return true;
}

std::string Printable(const fileInfoW& record) { return FieldText(record.path) + FieldText(record.filename); }

void TAVU_STDCALL DumpChunk(const void* data, HostULong size, HostULong offset, const fileInfoW* record,
                            unsigned char*) {
  Dump& dump = *activeDump;
  if (record != dump.current || offset == 0) {
    if (dump.out.is_open()) dump.out.close();
    dump.current = record;
    dump.currentRefused = false;
    std::filesystem::path place;
    if (!PlaceOf(*record, dump.root, &place)) {
      dump.currentRefused = true;
      ++dump.refused;
      std::fprintf(stderr, "spi-host: dump: refused %s: the name leads out of the folder\n",
                   Printable(*record).c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(place.parent_path(), ignored);
    dump.out.open(place, std::ios::binary | std::ios::trunc);
    ++dump.items;
    if (!dump.out) {
      ++dump.writeErrors;
      std::fprintf(stderr, "spi-host: dump: cannot create %s\n", place.u8string().c_str());
    }
  }
  if (dump.currentRefused || !dump.out) return;
  dump.out.write(static_cast<const char*>(data), size);
  dump.bytes += size;
  if (!dump.out) ++dump.writeErrors;
}

}  // namespace

int DumpCommand(Plugin& plugin, const Args& args) {
  if (args.size() != 2) return Fail("dump: arguments", -1);
  if (plugin.extractSolidArchive == nullptr) return Fail("ExtractSolidArchive lookup", -1);
  Dump dump;
  dump.root = std::filesystem::u8path(args[1]);
  std::error_code error;
  if (!std::filesystem::is_directory(dump.root, error)) return Fail("dump: the folder does not exist", -1);
  activeDump = &dump;
  const Clock::time_point start = Clock::now();
  const std::u16string source = platform::ToUtf16(args[0], platform::CodePage::Ansi);
  const int code = plugin.extractSolidArchive(source.c_str(), &DumpChunk);
  if (dump.out.is_open()) dump.out.close();
  activeDump = nullptr;
  const double seconds = SecondsSince(start);
  std::printf("dumped %zu items, %llu bytes in %.3f s; refused %zu\n", dump.items,
              static_cast<unsigned long long>(dump.bytes), seconds, dump.refused);
  if (code != 0) return Fail("ExtractSolidArchive", code);
  if (dump.writeErrors != 0) return Fail("dump: writing the files", -1);
  return dump.refused == 0 ? 0 : 1;
}

}  // namespace host
