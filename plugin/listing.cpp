/*
 * Turns the items of an archive into the host's fixed-size records and answers listing and
 * single-item requests from them. A request for a file asks the listing cache first; on a miss the
 * archive is borrowed, its items are described, the records are laid into one block with an end
 * record, and the answer is taken before the cache receives that block. An image in memory takes
 * the same steps without the cache. The narrow and wide forms share these templates and differ
 * through Form. StillDescribes runs the item description again to check a record against an open
 * archive.
 */
#include "plugin/listing.h"

#include <cstring>
#include <stdexcept>

#include "engine/codecs.h"
#include "engine/kept_archives.h"
#include "engine/open_archive.h"
#include "engine/prop_variant.h"
#include "engine/text_compare.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/time.h"
#include "plugin/listing_cache.h"
#include "plugin/module_objects.h"

namespace plugin {

namespace {

using engine::PropValue;

// What differs between the narrow and the wide listing.
template <class Record>
struct Form;

template <>
struct Form<fileInfo> {
  using Char = char;
  static std::string Convert(const std::u16string& text) { return platform::FromUtf16(text, platform::CodePage::Ansi); }
  static bool NamesEqual(const std::string& a, const std::string& b) {
    return platform::CompareNoCase(a.c_str(), b.c_str()) == 0;
  }
};

template <>
struct Form<fileInfoW> {
  using Char = char16_t;
  static std::u16string Convert(const std::u16string& text) { return text; }
  static bool NamesEqual(const std::u16string& a, const std::u16string& b) { return engine::EqualNoCaseAscii(a, b); }
};

// Clearing all 8 bytes first matters: IsSolidMethodTag requires byte 6 to be zero, and a direct
// tag must leave byte 7, the marker, at zero.
void WriteMethod(SolidKind kind, unsigned char* method) {
  std::memset(method, 0, 8);
  if (kind == SolidKind::NotSolid) {
    std::memcpy(method, "7zip", 4);
  } else {
    std::memcpy(method, "7zip_s", 6);
    method[7] = kind == SolidKind::Solid7z ? '7' : 'R';
  }
}

// Cuts at either separator and keeps empty parts: "a/b\c.txt" gives "a", "b", "c.txt", and "a/"
// gives "a" and an empty last part. An empty name gives no parts at all.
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
  // One value object serves all the queries, so a failed one clears it; otherwise the previous
  // property's value would be read as this one.
  if (archive->GetProperty(index, engine::kpidSize, value.Receive()) != engine::S_OK) value.Clear();
  const auto size = engine::ReadUnsigned(value);
  // A size known to be zero drops the item, while an unknown size keeps it and is listed as 0.
  if (size && *size == 0) return false;
  if (archive->GetProperty(index, engine::kpidPackSize, value.Receive()) != engine::S_OK) value.Clear();
  const std::uint64_t packSize = engine::ReadUnsigned(value).value_or(0);

  if (archive->GetProperty(index, engine::kpidMTime, value.Receive()) != engine::S_OK) return false;
  // A value of another type leaves 0 here, and the conversion below then decides whether the item
  // stays.
  std::uint64_t fileTime = 0;
  if (value.type() == engine::VT_FILETIME)
    fileTime = (static_cast<std::uint64_t>(value.raw().filetime.high) << 32) | value.raw().filetime.low;
  std::int64_t timestamp = -1;
  if (!platform::FileTimeToHostTimestamp(fileTime, &timestamp)) return false;

  // Zeroing the whole record terminates both text fields and clears the bytes behind the text,
  // which Describes compares too.
  std::memset(record, 0, sizeof(Record));
  WriteMethod(kind, record->method);
  // This is the archive's own index, not the row in the listing: if item 1 is left out, the rows
  // hold positions 0, 2 and so on.
  record->position = index;
  record->compsize = RecordSize(packSize);
  record->filesize = RecordSize(size.value_or(0));
  record->timestamp = RecordTime(timestamp);

  const std::vector<std::u16string> parts = SplitName(name);
  String folder, last;
  // All parts but the last form the folder, ending in a backslash: "a/b/c.txt" becomes path "a\b\"
  // and filename "c.txt".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder += F::Convert(parts[i]);
    folder += static_cast<typename F::Char>('\\');
  }
  // Measured after conversion, so a narrow record counts bytes. 199 characters and the terminator
  // fit; a folder of 200 drops the item, whereas a filename that long is cut to 199.
  if (folder.size() >= kNameField) return false;
  if (!parts.empty()) last = F::Convert(parts.back());
  if (last.size() >= kNameField) last.resize(kNameField - 1);
  std::copy(folder.begin(), folder.end(), record->path);
  std::copy(last.begin(), last.end(), record->filename);

  if (archive->GetProperty(index, engine::kpidCRC, value.Receive()) != engine::S_OK) value.Clear();
  // With any other type the field stays 0, which Describes takes as not known.
  if (value.type() == engine::VT_UI4) record->crc = value.raw().ulVal;
  if (facts != nullptr) {
    // The full 64-bit size, where the record's field may have been capped by RecordSize.
    facts->size = size.value_or(0);
    // Only a number is a CRC; another kind of value says there is none.
    const auto type = value.type();
    if (type == engine::VT_UI1 || type == engine::VT_UI2 || type == engine::VT_UI4 || type == engine::VT_UI8)
      facts->crc = static_cast<std::uint32_t>(engine::ReadUnsigned(value).value_or(0));
  }
  return true;
}

// The records of every item the engine can describe, in item order.
template <class Record>
int RecordsOf(const engine::OpenedArchive& opened, std::vector<Record>* records) {
  engine::IInArchive* archive = opened.archive.get();
  engine::UInt32 count = 0;
  if (archive->GetNumberOfItems(&count) != engine::S_OK) return kFileReadError;

  // Decided once for the archive, so all records of a listing carry the same method tag.
  const SolidKind kind = DetectSolidKind(archive, opened.archiveName, count);
  records->clear();
  for (engine::UInt32 i = 0; i < count; ++i) {
    Record record;
    // An item that cannot be described is skipped and does not fail the listing.
    if (DescribeItem(archive, i, kind, opened.defaultItemName, &record)) records->push_back(record);
  }
  return kSuccess;
}

template <class Record>
int BuildRecordsOf(const std::u16string& path, std::vector<Record>* records) {
  // The lease must last until RecordsOf returns; the records are plain copies and need the archive
  // no longer.
  engine::KeptArchives::Lease opened = Module().cache.Borrow(path);
  if (!opened) return kFileReadError;
  return RecordsOf(*opened, records);
}

// A stream format (bzip2, gzip) learns an item's sizes and CRC only by
// decoding it, and an archive kept open reports them from then on: what the
// listing did not know (0) is not compared.
template <class Record>
bool Describes(const engine::OpenedArchive& opened, const Record& record, ItemFacts* facts) {
  Record now;
  // NotSolid is a mere filler, since the method tag is not compared below. The facts may already
  // be filled when the comparison then fails.
  if (!DescribeItem(opened.archive.get(), record.position, SolidKind::NotSolid, opened.defaultItemName, &now, facts))
    return false;
  const auto same = [](auto listed, auto found) { return listed == 0 || listed == found; };
  // The position is compared because a 64-bit field is narrowed to a 32-bit index above:
  // 4294967299 would describe item 3, and this check rejects it. Time and names must match
  // exactly, including the bytes behind each terminator.
  return now.position == record.position && same(record.compsize, now.compsize) &&
         same(record.filesize, now.filesize) && same(record.crc, now.crc) && now.timestamp == record.timestamp &&
         std::memcmp(now.path, record.path, sizeof now.path) == 0 &&
         std::memcmp(now.filename, record.filename, sizeof now.filename) == 0;
}

template <class Record>
int BlockOf(const std::vector<Record>& records, LocalBlock* block) {
  // One record more than the items, as the end mark at which FindIn stops: three items take four
  // records, and an empty listing still takes one.
  LocalBlock made = LocalBlock::Allocate((records.size() + 1) * sizeof(Record), true);
  if (!made) return kNoMemory;
  // An empty vector may give a null data pointer, which memcpy must not receive.
  if (!records.empty()) std::memcpy(made.get(), records.data(), records.size() * sizeof(Record));
  *block = std::move(made);
  return kSuccess;
}

template <class Record, class Char>
const Record* FindIn(const LocalBlock& block, const RequestedItem<Char>& requested) {
  using F = Form<Record>;
  const auto* record = static_cast<const Record*>(block.get());
  if (record == nullptr) return nullptr;
  // The end record is known by a zero first byte of its method tag. With duplicate names the first
  // match wins.
  for (; record->method[0] != 0; ++record) {
    if (requested.byName) {
      std::basic_string<Char> full(record->path, FieldLength(record->path));
      // Adds a separator only where a non-empty path lacks one, so that the joined name does not
      // get two.
      if (!full.empty() && full.back() != '\\' && full.back() != '/') full += static_cast<Char>('\\');
      full.append(record->filename, FieldLength(record->filename));
      if (F::NamesEqual(full, requested.name)) return record;
    } else if (record->position == requested.position) {
      return record;
    }
  }
  return nullptr;
}

// The host's answer from a block built by this request: a copy of the whole
// listing, or the requested record (-1 when it is not there).
template <class Record, class Char>
int AnswerFromNewBlock(const LocalBlock& block, HLOCAL* listingOut, const RequestedItem<Char>* requested,
                       Record* answer) {
  // A non-null listingOut decides the kind of answer. When it is null, both requested and answer
  // must be valid, as they are used unchecked.
  if (listingOut != nullptr) return HandOutCopy(block, listingOut);
  const Record* found = FindIn<Record>(block, *requested);
  if (found == nullptr) return kNotImplemented;
  std::memcpy(answer, found, sizeof(Record));
  return kSuccess;
}

template <class Record, class Char>
int Request(ListingCache<Char>& cache, const std::basic_string<Char>& source, const std::u16string& path,
            HLOCAL* listingOut, const RequestedItem<Char>* requested, Record* answer) {
  // Whatever the cache returns besides kNotCached is final, errors included; the archive is then
  // not opened. The cache key is the source as the host spelled it, while path is its UTF-16 form
  // for opening.
  const int cached = cache.AnswerCached(source, listingOut, requested, answer);
  if (cached != ListingCache<Char>::kNotCached) return cached;

  std::vector<Record> records;
  int code = BuildRecordsOf(path, &records);
  // A failed build stores nothing, so the next request tries the archive again.
  if (code != kSuccess) return code;
  LocalBlock block;
  code = BlockOf(records, &block);
  if (code != kSuccess) return code;

  // The answer comes from the new block before the cache owns it, so no other
  // request can have reused its slot meanwhile.
  code = AnswerFromNewBlock(block, listingOut, requested, answer);
  // Stored even when the requested item was not found, so that later requests need not build the
  // listing again. The block is moved from here and must not be used afterwards.
  cache.Store(source, std::move(block));
  return code;
}

}  // namespace

// The archive's own solid property decides when it is a boolean. Without one, only a name ending
// in 7z is examined further, by the block numbers of its items.
SolidKind DetectSolidKind(engine::IInArchive* archive, const std::u16string& fileName, std::uint32_t itemCount) {
  // Only the text behind the last dot counts: "a.tar.7z" gives "7z", and a name without a dot
  // gives an empty extension.
  const auto dot = fileName.rfind(u'.');
  const std::u16string extension = dot == std::u16string::npos ? std::u16string() : fileName.substr(dot + 1);
  const bool is7z = engine::EqualNoCaseAscii(extension, u"7z");

  PropValue value;
  if (archive->GetArchiveProperty(engine::kpidSolid, value.Receive()) == engine::S_OK &&
      value.type() == engine::VT_BOOL) {
    if (value.raw().boolVal == 0) return SolidKind::NotSolid;
    return is7z ? SolidKind::Solid7z : SolidKind::SolidOther;
  }
  if (!is7z) return SolidKind::NotSolid;
  int inBlockZero = 0;
  // Items without a block number are skipped. Blocks 0, none, 0 give solid at the third item; 0, 1
  // gives not solid at the second. The first deciding item ends the loop, so 0, 0, 1 is solid.
  for (std::uint32_t i = 0; i < itemCount; ++i) {
    archive->GetProperty(i, engine::kpidBlock, value.Receive());
    const auto block = value.type() == engine::VT_EMPTY ? std::nullopt : engine::ReadUnsigned(value);
    if (!block) continue;
    if (*block != 0) return SolidKind::NotSolid;
    if (++inBlockZero == 2) return SolidKind::Solid7z;
  }
  // Reached when fewer than two items lie in block zero and no other block was seen: nothing
  // shares a block.
  return SolidKind::NotSolid;
}

bool StillDescribes(const engine::OpenedArchive& opened, const fileInfo& record, ItemFacts* facts) {
  return Describes(opened, record, facts);
}
bool StillDescribes(const engine::OpenedArchive& opened, const fileInfoW& record, ItemFacts* facts) {
  return Describes(opened, record, facts);
}

int BuildRecords(const std::u16string& source, std::vector<fileInfoW>* records) {
  return BuildRecordsOf(source, records);
}

// Builds afresh without asking or filling the listing cache; on failure the caller's block is left
// as it was.
int BuildListing(const std::u16string& source, LocalBlock* block) {
  std::vector<fileInfoW> records;
  const int code = BuildRecordsOf(source, &records);
  return code != kSuccess ? code : BlockOf(records, block);
}

int BuildListing(const std::string& source, LocalBlock* block) {
  std::vector<fileInfo> records;
  const int code = BuildRecordsOf(platform::ToUtf16(source, platform::CodePage::Ansi), &records);
  return code != kSuccess ? code : BlockOf(records, block);
}

// The result points into the block and is valid only as long as that memory is.
const fileInfo* FindRecord(const LocalBlock& block, const RequestedItem<char>& requested) {
  return FindIn<fileInfo>(block, requested);
}

const fileInfoW* FindRecord(const LocalBlock& block, const RequestedItem<char16_t>& requested) {
  return FindIn<fileInfoW>(block, requested);
}

int RequestListing(const std::string& source, HLOCAL* listingOut, const RequestedItem<char>* requested,
                   fileInfo* answer) {
  return Request(NarrowListingCache(), source, platform::ToUtf16(source, platform::CodePage::Ansi), listingOut,
                 requested, answer);
}

int RequestListing(const std::u16string& source, HLOCAL* listingOut, const RequestedItem<char16_t>* requested,
                   fileInfoW* answer) {
  return Request(WideListingCache(), source, source, listingOut, requested, answer);
}

template <class Record>
int RequestImageListing(const void* image, HostLong length, HLOCAL* listingOut,
                        const RequestedItem<RecordChar<Record>>* requested, Record* answer) {
  // A null image or a length below 1 becomes size 0, which also keeps a negative length from
  // turning into a huge unsigned one.
  const std::size_t size = image == nullptr || length < 1 ? 0 : static_cast<std::size_t>(length);
  std::vector<Record> records;
  int code = kSuccess;
  {
    engine::OpenedArchive opened;
    if (!engine::OpenImageForRequest(*Module().codecs, Module().prompt, image, size, &opened)) return kFileReadError;
    code = RecordsOf(opened, &records);
  }  // the host's bytes are let go here, before anything else can fail
  if (code != kSuccess) return code;
  LocalBlock block;
  code = BlockOf(records, &block);
  return code != kSuccess ? code : AnswerFromNewBlock(block, listingOut, requested, answer);
}

// The template's body is visible only in this source file, so both forms are instantiated here for
// callers elsewhere to link against.
template int RequestImageListing<fileInfo>(const void*, HostLong, HLOCAL*, const RequestedItem<char>*,
                                           fileInfo*);
template int RequestImageListing<fileInfoW>(const void*, HostLong, HLOCAL*, const RequestedItem<char16_t>*,
                                            fileInfoW*);

}  // namespace plugin
