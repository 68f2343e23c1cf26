// The routes by which a host reaches an archive, driven with arbitrary
// bytes: the fuzzing harnesses run them on the fuzzer's inputs, and the
// integration suites replay the kept inputs (tests/fuzz/regressions/)
// through them on both targets. A route may fail with any code; what it may
// never do is fault, or answer success with something that disagrees with
// the record it listed or with another route's answer for the same item.
// Each disagreement goes to `report`.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/memory.h"
#include "platform/text.h"
#include "plugin/host_types.h"
#include "platform/crc32.h"
#include "tools/plugin_api.h"

namespace fuzz_routes {

using Report = void (*)(const std::string& what);

// Bounds that keep one input cheap: only the first items are asked for, and
// only those whose record claims a size a picture viewer would ask for.
struct Limits {
  std::size_t maxItems = 6;
  std::uint32_t maxItemBytes = 2u << 20;
  std::uint64_t maxArchiveBytes = 8u << 20;  // ExtractSolidArchive's pass
};

constexpr std::uint32_t kImage = 1;
constexpr std::uint32_t kMemory = 0x100;

template <class Record>
std::vector<Record> TakeRecords(host::HLOCAL block) {
  std::vector<Record> records;
  if (block == nullptr) return records;
  for (const Record* r = static_cast<const Record*>(block); r->method[0] != 0; ++r) records.push_back(*r);
  platform::LocalRelease(block);
  return records;
}

template <class Char>
bool Terminated(const Char (&field)[200]) {
  for (Char c : field)
    if (c == 0) return true;
  return false;
}

template <class Record>
void CheckRecords(const std::vector<Record>& records, const char* route, Report report) {
  for (const Record& r : records) {
    if (!Terminated(r.path) || !Terminated(r.filename)) report(std::string(route) + ": a name field without its end");
    if (r.method[7] != 0 && !plugin::IsSolidMethodTag(r.method))
      report(std::string(route) + ": a method that is not the plug-in's");
  }
}

// The formats whose record CRC is the CRC-32 of the item's bytes and whose
// engine handler checks it while decoding, known by their signature at the
// start of the file. (LZH keeps a CRC-16, cpio a sum of bytes, encrypted
// RAR5 items a keyed hash: their CRC fields say nothing about the bytes.)
inline bool CrcIsOfTheBytes(const std::uint8_t* data, std::size_t size) {
  static const struct {
    const char* bytes;
    std::size_t length;
  } kSignatures[] = {
      {"7z\xBC\xAF\x27\x1C", 6}, {"PK\x03\x04", 4}, {"Rar!\x1A\x07", 6}, {"\x1F\x8B\x08", 3}};
  for (const auto& s : kSignatures)
    if (size >= s.length && std::memcmp(data, s.bytes, s.length) == 0) return true;
  return false;
}

// The listing of an image in memory (input kind 1), narrow and wide, and a
// record asked for by its name.
inline void ListFromMemory(host::Plugin& plugin, const std::uint8_t* data, std::size_t size, Report report) {
  const char* image = reinterpret_cast<const char*>(data);
  const auto length = static_cast<std::int32_t>(size);
  host::HLOCAL block = nullptr;
  const int narrowCode = plugin.getArchiveInfo(image, length, kImage, &block);
  const auto narrow = TakeRecords<host::fileInfo>(narrowCode == 0 ? block : nullptr);
  if (narrowCode != 0 && block != nullptr) report("GetArchiveInfo: a failure that handed out a block");
  CheckRecords(narrow, "GetArchiveInfo", report);

  block = nullptr;
  const int wideCode = plugin.getArchiveInfoW(reinterpret_cast<const char16_t*>(data), length, kImage, &block);
  const auto wide = TakeRecords<host::fileInfoW>(wideCode == 0 ? block : nullptr);
  CheckRecords(wide, "GetArchiveInfoW", report);
  // (The two may differ in number: an item whose folder does not fit in
  // the record's field is left out, and the narrow field fills sooner.)

  // The first and the last record again by name (names match without
  // regard to case, so another record may answer), and a name that no
  // record has.
  std::vector<std::string> names;
  for (const host::fileInfo* r : {narrow.empty() ? nullptr : &narrow.front(),
                                  narrow.size() < 2 ? nullptr : &narrow.back()})
    if (r != nullptr) names.push_back(std::string(r->path) + r->filename);
  for (const std::string& name : names) {
    host::fileInfo info{};
    if (plugin.getFileInfo(image, length, name.c_str(), kImage, &info) == 0)
      CheckRecords(std::vector<host::fileInfo>{info}, "GetFileInfo", report);
  }
  host::fileInfo info{};
  if (!narrow.empty() && plugin.getFileInfo(image, length, "\x01no such item", kImage, &info) == 0)
    report("GetFileInfo: a record for a name that no record has");
}

inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every chunk ExtractSolidArchive hands over, by the item's position.
struct SolidPass {
  static inline std::map<std::uint32_t, std::string>* items = nullptr;
  static inline std::map<std::uint64_t, std::uint64_t> next;
  static inline std::uint64_t bytes = 0, limit = 0;
  static inline bool stopped = false, outOfOrder = false;

  static void TAVU_STDCALL Chunk(const void* data, HostULong size, HostULong offset, const host::fileInfoW* record,
                                 unsigned char* stop) {
    if (record == nullptr || (size != 0 && data == nullptr)) {
      outOfOrder = true;
      return;
    }
    if (next[record->position] != offset) outOfOrder = true;
    next[record->position] = offset + size;
    (*items)[record->position].append(static_cast<const char*>(data), size);
    bytes += size;
    if (bytes > limit) {
      stopped = true;
      *stop = 1;
    }
  }
};

// The archive at `archive` listed by name, and its first items asked for by
// every route: in memory twice (the second from the kept archive, or the
// solid cache's tiers when it is solid), in memory through the wide export
// (always decoded directly), to a file in `scratch`, and all in one
// ExtractSolidArchive pass. `crcIsOfTheBytes` says that a record's CRC
// must match what a success delivers.
inline void ItemRoutes(host::Plugin& plugin, const std::string& archive, const std::filesystem::path& scratch,
                       bool crcIsOfTheBytes, Report report, const Limits& limits = Limits()) {
  const std::u16string wideArchive = platform::ToUtf16(archive, platform::CodePage::Utf8);
  const std::string narrowArchive = platform::FromUtf16(wideArchive, platform::CodePage::Ansi);
  host::HLOCAL block = nullptr;
  const int listed = plugin.getArchiveInfo(narrowArchive.c_str(), 0, 0, &block);
  const auto records = TakeRecords<host::fileInfo>(listed == 0 ? block : nullptr);
  CheckRecords(records, "GetArchiveInfo by name", report);
  block = nullptr;
  const int listedWide = plugin.getArchiveInfoW(wideArchive.c_str(), 0, 0, &block);
  const auto wideRecords = TakeRecords<host::fileInfoW>(listedWide == 0 ? block : nullptr);
  CheckRecords(wideRecords, "GetArchiveInfoW by name", report);
  if (listed != 0) return;

  std::map<std::uint32_t, std::string> delivered;
  std::uint64_t total = 0;
  std::size_t asked = 0;
  for (const host::fileInfo& r : records) {
    total += r.filesize;
    if (asked == limits.maxItems || r.filesize > limits.maxItemBytes) continue;
    ++asked;
    // A record of size 0 (unknown) leaves the host no length for a block,
    // so only a file's bytes can be checked then.
    const auto checkCrc = [&](const std::string& bytes, const char* route) {
      if (r.filesize == 0 && std::strstr(route, "memory") != nullptr) return;
      if (crcIsOfTheBytes && r.crc != 0 && platform::Crc32(bytes.data(), bytes.size()) != r.crc)
        report(std::string(route) + ": success with bytes that disagree with the record's CRC");
    };
    std::string first;
    bool haveFirst = false;
    for (int round = 0; round < 2; ++round) {
      host::HLOCAL item = nullptr;
      const int code = plugin.getFile(narrowArchive.c_str(), static_cast<std::int32_t>(r.position), &item, kMemory,
                                      nullptr, 0);
      if (code != 0) {
        if (item != nullptr) report("GetFile: a failure that handed out a block");
        continue;
      }
      if (item == nullptr) {
        report("GetFile: success without a block");
        continue;
      }
      std::string bytes(static_cast<const char*>(item), r.filesize);
      platform::LocalRelease(item);
      checkCrc(bytes, "GetFile in memory");
      if (haveFirst && bytes != first) report("GetFile: the same item asked twice came back different");
      first = std::move(bytes);
      haveFirst = true;
    }
    if (haveFirst) delivered[r.position] = first;

    host::HLOCAL item = nullptr;
    if (plugin.getFileW(wideArchive.c_str(), static_cast<std::int32_t>(r.position), &item, kMemory, nullptr, 0) == 0 &&
        item != nullptr) {
      const std::string bytes(static_cast<const char*>(item), r.filesize);
      platform::LocalRelease(item);
      checkCrc(bytes, "GetFileW in memory");
      if (haveFirst && bytes != first) report("GetFileW and GetFile in memory delivered different bytes");
    }

    std::error_code ignored;
    const std::filesystem::path out = scratch / "out";
    std::filesystem::remove_all(out, ignored);
    std::filesystem::create_directories(out, ignored);
    const std::string outText = platform::FromUtf16(platform::ToUtf16(out.u8string(), platform::CodePage::Utf8),
                                                    platform::CodePage::Ansi);
    if (plugin.getFile(narrowArchive.c_str(), static_cast<std::int32_t>(r.position), const_cast<char*>(outText.c_str()),
                       0, nullptr, 0) == 0) {
      std::size_t files = 0;
      std::string bytes;
      for (const auto& entry : std::filesystem::directory_iterator(out, ignored)) {
        ++files;
        bytes = ReadWhole(entry.path());
      }
      if (files != 1) {
        report("GetFile to a file: success without exactly one file written");
      } else {
        // Formats that store no size (bzip2, a stream of xz) list 0 and
        // give the memory route that many bytes; a file gets all of them.
        if (bytes.size() == r.filesize) {
          checkCrc(bytes, "GetFile to a file");
          if (haveFirst && bytes != first) report("GetFile to a file and in memory delivered different bytes");
        } else if (crcIsOfTheBytes) {
          report("GetFile to a file: a file of another size than the record's");
        }
      }
    }
    std::filesystem::remove_all(out, ignored);
  }

  if (total > limits.maxArchiveBytes || !plugin.extractSolidArchive) return;
  std::map<std::uint32_t, std::string> passed;
  SolidPass::items = &passed;
  SolidPass::next.clear();
  SolidPass::bytes = 0;
  SolidPass::limit = limits.maxArchiveBytes;
  SolidPass::stopped = SolidPass::outOfOrder = false;
  const int code = plugin.extractSolidArchive(wideArchive.c_str(), &SolidPass::Chunk);
  SolidPass::items = nullptr;
  if (SolidPass::outOfOrder) report("ExtractSolidArchive: chunks out of order or without their record");
  if (code != 0 || SolidPass::stopped) return;
  for (const auto& [position, bytes] : delivered) {
    const auto found = passed.find(position);
    if (found == passed.end()) continue;
    if (found->second.size() == bytes.size() ? found->second != bytes : crcIsOfTheBytes)
      report("ExtractSolidArchive and GetFile delivered different bytes for one item");
  }
}

}  // namespace fuzz_routes
