// Building the host's records from an opened archive: which items are
// listed (a folder, an empty item, a name whose folder part does not fit are
// left out), how an item's name, sizes, time and CRC fill a record, and the
// solid kind that decides a record's method tag. Records come in item
// order, so their positions rise; the requests rely on that to find a
// position by a binary search.
#include "plugin/listing_records.h"

#include <cstring>

#include "engine/kept_archives.h"
#include "engine/open_archive.h"
#include "engine/prop_variant.h"
#include "platform/file_name.h"
#include "platform/text.h"
#include "platform/time.h"
#include "plugin/module_objects.h"

namespace plugin {

namespace {

using engine::PropValue;

// What differs between the narrow and the wide records: the text of names.
template <class Record>
struct Form;

template <>
struct Form<fileInfo> {
  using Char = char;
  static std::string Convert(const std::u16string& text) { return platform::FromUtf16(text, platform::CodePage::Ansi); }
};

template <>
struct Form<fileInfoW> {
  using Char = char16_t;
  static std::u16string Convert(const std::u16string& text) { return text; }
};

unsigned char SolidMarkerOf(SolidKind kind) {
  switch (kind) {
    case SolidKind::Solid7z: return kSolid7zMarker;
    case SolidKind::SolidOther: return kSolidOtherMarker;
    case SolidKind::NotSolid: break;
  }
  return kNoSolidMarker;
}

std::vector<std::u16string> SplitName(const std::u16string& name) {
  std::vector<std::u16string> parts;
  if (name.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const auto cut = name.find_first_of(u"\\/", start);
    if (cut == std::u16string::npos) {
      parts.push_back(name.substr(start));
      return parts;
    }
    parts.push_back(name.substr(start, cut - start));
    start = cut + 1;
  }
}

// Fills `record` for item `index`; false leaves the item out of the listing.
template <class Record>
bool DescribeItem(engine::IInArchive* archive, engine::UInt32 index, SolidKind kind,
                  const std::u16string& defaultItemName, Record* record, ItemFacts* facts = nullptr) {
  using F = Form<Record>;
  using String = std::basic_string<typename F::Char>;
  PropValue value;
  std::u16string name;
  if (archive->GetProperty(index, engine::kpidPath, value.Receive()) != engine::S_OK) return false;
  if (value.type() == engine::VT_EMPTY) {
    name = defaultItemName;
  } else if (engine::ReadText(value, &name) != engine::S_OK) {
    return false;
  }

  // A folder is no item, whatever size or CRC a damaged header gives it:
  // the engine writes nothing for it and calls that a success.
  bool isFolder = false;
  if (archive->GetProperty(index, engine::kpidIsDir, value.Receive()) == engine::S_OK &&
      engine::ReadBool(value, &isFolder) == engine::S_OK && isFolder)
    return false;
  if (archive->GetProperty(index, engine::kpidSize, value.Receive()) != engine::S_OK) value.Clear();
  const auto size = engine::ReadUnsigned(value);
  if (size && *size == 0) return false;
  if (archive->GetProperty(index, engine::kpidPackSize, value.Receive()) != engine::S_OK) value.Clear();
  const std::uint64_t packSize = engine::ReadUnsigned(value).value_or(0);

  if (archive->GetProperty(index, engine::kpidMTime, value.Receive()) != engine::S_OK) return false;
  std::uint64_t fileTime = 0;
  if (value.type() == engine::VT_FILETIME)
    fileTime = platform::JoinFileTime(value.raw().filetime.high, value.raw().filetime.low);
  std::int64_t timestamp = -1;
  if (!platform::FileTimeToHostTimestamp(fileTime, &timestamp)) return false;

  std::memset(record, 0, sizeof(Record));
  WriteMethodTag(SolidMarkerOf(kind), record->method);
  record->position = index;
  record->compsize = RecordSize(packSize);
  record->filesize = RecordSize(size.value_or(0));
  record->timestamp = RecordTime(timestamp);

  const std::vector<std::u16string> parts = SplitName(name);
  String folder, last;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder += F::Convert(parts[i]);
    folder += static_cast<typename F::Char>('\\');
  }
  if (folder.size() >= kNameField) return false;
  if (!parts.empty()) last = F::Convert(parts.back());
  if (last.size() >= kNameField) last.resize(kNameField - 1);
  std::copy(folder.begin(), folder.end(), record->path);
  std::copy(last.begin(), last.end(), record->filename);

  if (archive->GetProperty(index, engine::kpidCRC, value.Receive()) != engine::S_OK) value.Clear();
  if (value.type() == engine::VT_UI4) record->crc = value.raw().ulVal;
  if (facts != nullptr) {
    facts->size = size.value_or(0);
    // Only a number is a CRC; another kind of value says there is none.
    const auto type = value.type();
    if (type == engine::VT_UI1 || type == engine::VT_UI2 || type == engine::VT_UI4 || type == engine::VT_UI8)
      facts->crc = static_cast<std::uint32_t>(engine::ReadUnsigned(value).value_or(0));
  }
  return true;
}

// A stream format (bzip2, gzip) learns an item's sizes and CRC only by
// decoding it, and an archive kept open reports them from then on: what the
// listing did not know (0) is not compared.
template <class Record>
bool Describes(const engine::OpenedArchive& opened, const Record& record, ItemFacts* facts) {
  Record now;
  if (!DescribeItem(opened.archive.get(), record.position, SolidKind::NotSolid, opened.defaultItemName, &now, facts))
    return false;
  const auto same = [](auto listed, auto found) { return listed == 0 || listed == found; };
  return now.position == record.position && same(record.compsize, now.compsize) &&
         same(record.filesize, now.filesize) && same(record.crc, now.crc) && now.timestamp == record.timestamp &&
         std::memcmp(now.path, record.path, sizeof now.path) == 0 &&
         std::memcmp(now.filename, record.filename, sizeof now.filename) == 0;
}

}  // namespace

SolidKind DetectSolidKind(engine::IInArchive* archive, const std::u16string& formatName, std::uint32_t itemCount) {
  const bool is7z = platform::EqualNoCaseAscii(formatName, u"7z");

  PropValue value;
  if (archive->GetArchiveProperty(engine::kpidSolid, value.Receive()) == engine::S_OK &&
      value.type() == engine::VT_BOOL) {
    if (value.raw().boolVal == 0) return SolidKind::NotSolid;
    return is7z ? SolidKind::Solid7z : SolidKind::SolidOther;
  }
  if (!is7z) return SolidKind::NotSolid;
  int inBlockZero = 0;
  for (std::uint32_t i = 0; i < itemCount; ++i) {
    archive->GetProperty(i, engine::kpidBlock, value.Receive());
    const auto block = value.type() == engine::VT_EMPTY ? std::nullopt : engine::ReadUnsigned(value);
    if (!block) continue;
    if (*block != 0) return SolidKind::NotSolid;
    if (++inBlockZero == 2) return SolidKind::Solid7z;
  }
  return SolidKind::NotSolid;
}

// The records of every item the engine can describe, in item order.
template <class Record>
int RecordsOf(const engine::OpenedArchive& opened, std::vector<Record>* records) {
  engine::IInArchive* archive = opened.archive.get();
  engine::UInt32 count = 0;
  if (archive->GetNumberOfItems(&count) != engine::S_OK) return kFileReadError;

  const SolidKind kind = DetectSolidKind(archive, opened.formatName, count);
  records->clear();
  for (engine::UInt32 i = 0; i < count; ++i) {
    Record record;
    if (DescribeItem(archive, i, kind, opened.defaultItemName, &record)) records->push_back(record);
  }
  return kSuccess;
}

template <class Record>
int BlockOf(const std::vector<Record>& records, LocalBlock* block) {
  LocalBlock made = LocalBlock::Allocate((records.size() + 1) * sizeof(Record), true);
  if (!made) return kNoMemory;
  if (!records.empty()) std::memcpy(made.get(), records.data(), records.size() * sizeof(Record));
  *block = std::move(made);
  return kSuccess;
}

platform::FileIdentity ListedFileOf(const engine::OpenedArchive& opened) {
  return opened.files.empty() ? platform::FileIdentity{} : opened.files.front().stream->identity();
}

template <class Record>
int BuildListingOf(const std::u16string& path, LocalBlock* block, platform::FileIdentity* listedFrom) {
  std::vector<Record> records;
  {
    engine::KeptArchives::Lease opened = Module().cache.Borrow(path);
    if (!opened) return kFileReadError;
    if (listedFrom != nullptr) *listedFrom = ListedFileOf(*opened);
    const int code = RecordsOf(*opened, &records);
    if (code != kSuccess) return code;
  }
  return BlockOf(records, block);
}

template int RecordsOf(const engine::OpenedArchive&, std::vector<fileInfo>*);
template int RecordsOf(const engine::OpenedArchive&, std::vector<fileInfoW>*);
template int BlockOf(const std::vector<fileInfo>&, LocalBlock*);
template int BlockOf(const std::vector<fileInfoW>&, LocalBlock*);
template int BuildListingOf<fileInfo>(const std::u16string&, LocalBlock*, platform::FileIdentity*);
template int BuildListingOf<fileInfoW>(const std::u16string&, LocalBlock*, platform::FileIdentity*);

bool StillDescribes(const engine::OpenedArchive& opened, const fileInfo& record, ItemFacts* facts) {
  return Describes(opened, record, facts);
}
bool StillDescribes(const engine::OpenedArchive& opened, const fileInfoW& record, ItemFacts* facts) {
  return Describes(opened, record, facts);
}

int BuildRecords(const std::u16string& source, std::vector<fileInfoW>* records) {
  engine::KeptArchives::Lease opened = Module().cache.Borrow(source);
  if (!opened) return kFileReadError;
  return RecordsOf(*opened, records);
}

int BuildListing(const std::u16string& source, LocalBlock* block) { return BuildListingOf<fileInfoW>(source, block); }

int BuildListing(const std::string& source, LocalBlock* block) {
  return BuildListingOf<fileInfo>(platform::ToUtf16(source, platform::CodePage::Ansi), block);
}

}  // namespace plugin
