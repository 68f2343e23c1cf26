// Answering the host's listing requests: from the module's listing cache
// when it holds the source, else from a listing built for the request and
// then stored. A record is found in a listing block by its position with a
// binary search (the block's positions rise, as BuildListing makes them),
// so a walk of an archive costs the same per item however many it has; by
// its name with a scan, comparing as each form compares names.
#include "plugin/listing_requests.h"

#include <algorithm>
#include <cstring>

#include "engine/open_archive.h"
#include "platform/files.h"
#include "platform/text.h"
#include "plugin/listing_cache.h"
#include "plugin/listing_records.h"
#include "plugin/module_objects.h"

namespace plugin {

namespace {

// How each form compares a requested name with a record's: the system's
// comparison of ANSI text, and ASCII folding for UTF-16.
bool NamesEqual(const std::string& a, const std::string& b) {
  return platform::CompareNoCase(a.c_str(), b.c_str()) == 0;
}
bool NamesEqual(const std::u16string& a, const std::u16string& b) { return platform::EqualNoCaseAscii(a, b); }

// The records of a listing block, without its terminating all-zero record.
template <class Record>
struct BlockRecords {
  const Record* begin = nullptr;
  std::size_t count = 0;
};

template <class Record>
BlockRecords<Record> RecordsIn(const LocalBlock& block) {
  BlockRecords<Record> records;
  records.begin = static_cast<const Record*>(block.get());
  if (records.begin != nullptr && block.size() >= sizeof(Record)) records.count = block.size() / sizeof(Record) - 1;
  return records;
}

// Record k of a block holds a position of at least k (positions rise and
// start at 0 or later), so the record of `position`, when there is one,
// lies among the first position + 1: the search ends at once for an archive
// whose every item is listed.
template <class Record>
const Record* FindByPosition(const BlockRecords<Record>& records, HostULong position) {
  const std::size_t end = position < records.count ? static_cast<std::size_t>(position) + 1 : records.count;
  const Record* last = records.begin + end;
  if (end != 0 && last[-1].position == position) return last - 1;
  const Record* found = std::lower_bound(records.begin, last, position,
                                         [](const Record& record, HostULong wanted) { return record.position < wanted; });
  return found != last && found->position == position ? found : nullptr;
}

template <class Record, class Char>
const Record* FindByName(const BlockRecords<Record>& records, const std::basic_string<Char>& name) {
  for (const Record* record = records.begin; record != records.begin + records.count; ++record) {
    std::basic_string<Char> full(record->path, FieldLength(record->path));
    if (!full.empty() && full.back() != '\\' && full.back() != '/') full += static_cast<Char>('\\');
    full.append(record->filename, FieldLength(record->filename));
    if (NamesEqual(full, name)) return record;
  }
  return nullptr;
}

template <class Record, class Char>
const Record* FindIn(const LocalBlock& block, const RequestedItem<Char>& requested) {
  const BlockRecords<Record> records = RecordsIn<Record>(block);
  if (records.begin == nullptr) return nullptr;
  return requested.byName ? FindByName(records, requested.name) : FindByPosition(records, requested.position);
}

// The host's answer from a block built by this request: a copy of the whole
// listing, or the requested record (-1 when it is not there).
template <class Record, class Char>
int AnswerFromNewBlock(const LocalBlock& block, HLOCAL* listingOut, const RequestedItem<Char>* requested,
                       Record* answer) {
  if (listingOut != nullptr) return HandOutCopy(block, listingOut);
  const Record* found = FindIn<Record>(block, *requested);
  if (found == nullptr) return kNotImplemented;
  std::memcpy(answer, found, sizeof(Record));
  return kSuccess;
}

// `pathOf` gives the source's UTF-16 path, made only when the listing must
// be built: a request answered from the cache converts nothing. On an
// answer from a listing, `listedFrom` gets the identity of the file that
// listing was read from.
template <class Record, class Char, class PathOf>
int Request(ListingCache<Char>& cache, const std::basic_string<Char>& source, PathOf pathOf, HLOCAL* listingOut,
            const RequestedItem<Char>* requested, Record* answer, platform::FileIdentity* listedFrom) {
  const int cached = cache.AnswerCached(source, listingOut, requested, answer, listedFrom);
  if (cached != ListingCache<Char>::kNotCached) return cached;

  LocalBlock block;
  int code = BuildListingOf<Record>(pathOf(), &block, listedFrom);
  if (code != kSuccess) return code;

  // The answer comes from the new block before the cache owns it, so no other
  // request can have reused its slot meanwhile.
  code = AnswerFromNewBlock(block, listingOut, requested, answer);
  cache.Store(source, std::move(block), *listedFrom);
  return code;
}

// A listing export's answer: what it hands out is, from now on, what the
// host's records of `source` describe. A host lists to learn what the file
// holds now, so a listing kept from another state of it is not handed out
// again but made anew.
template <class Record, class Char, class PathOf>
int RequestForHost(ListingCache<Char>& cache, const std::basic_string<Char>& source, PathOf pathOf,
                   HLOCAL* listingOut, const RequestedItem<Char>* requested, Record* answer) {
  platform::FileIdentity now;
  if (platform::QueryFileIdentity(pathOf(), &now)) cache.ForgetUnless(source, now);
  platform::FileIdentity listedFrom;
  const int code = Request(cache, source, pathOf, listingOut, requested, answer, &listedFrom);
  if (code == kSuccess) cache.NoteHandedOut(source, listedFrom);
  return code;
}

// An item request's record: found only in a listing of the state of the
// file the host's records describe. A listing of another state (the file
// changed, the host's listing left the cache and it was listed anew) may
// hold another item at the host's position, or none.
template <class Record, class Char, class PathOf>
int RequestForItem(ListingCache<Char>& cache, const std::basic_string<Char>& source, PathOf pathOf,
                   const RequestedItem<Char>& requested, Record* answer, platform::FileIdentity* hostsRecords) {
  platform::FileIdentity listedFrom;
  const int code = Request(cache, source, pathOf, nullptr, &requested, answer, &listedFrom);
  if (code != kSuccess) return code;
  *hostsRecords = cache.HostsRecordsOf(source, listedFrom);
  return *hostsRecords == listedFrom ? kSuccess : kFileReadError;
}

auto NarrowPathOf(const std::string& source) {
  return [&source] { return platform::ToUtf16(source, platform::CodePage::Ansi); };
}
auto WidePathOf(const std::u16string& source) {
  return [&source] { return source; };
}

}  // namespace

const fileInfo* FindRecord(const LocalBlock& block, const RequestedItem<char>& requested) {
  return FindIn<fileInfo>(block, requested);
}

const fileInfoW* FindRecord(const LocalBlock& block, const RequestedItem<char16_t>& requested) {
  return FindIn<fileInfoW>(block, requested);
}

int RequestListing(const std::string& source, HLOCAL* listingOut, const RequestedItem<char>* requested,
                   fileInfo* answer) {
  return RequestForHost(Module().narrowListings, source, NarrowPathOf(source), listingOut, requested, answer);
}

int RequestListing(const std::u16string& source, HLOCAL* listingOut, const RequestedItem<char16_t>* requested,
                   fileInfoW* answer) {
  return RequestForHost(Module().wideListings, source, WidePathOf(source), listingOut, requested, answer);
}

int RequestItemRecord(const std::string& source, const RequestedItem<char>& requested, fileInfo* answer,
                      platform::FileIdentity* hostsRecords) {
  return RequestForItem(Module().narrowListings, source, NarrowPathOf(source), requested, answer, hostsRecords);
}

int RequestItemRecord(const std::u16string& source, const RequestedItem<char16_t>& requested, fileInfoW* answer,
                      platform::FileIdentity* hostsRecords) {
  return RequestForItem(Module().wideListings, source, WidePathOf(source), requested, answer, hostsRecords);
}

template <class Record>
int RequestImageListing(const void* image, HostLong length, HLOCAL* listingOut,
                        const RequestedItem<RecordChar<Record>>* requested, Record* answer) {
  const std::size_t size = image == nullptr || length < 1 ? 0 : static_cast<std::size_t>(length);
  std::vector<Record> records;
  int code = kSuccess;
  {
    engine::OpenedArchive opened;
    if (!engine::OpenImageForRequest(*Module().codecs, Module().prompt, image, size, &opened, &Module().tarballs))
      return kFileReadError;
    code = RecordsOf(opened, &records);
  }  // the host's bytes are let go here, before anything else can fail
  if (code != kSuccess) return code;
  LocalBlock block;
  code = BlockOf(records, &block);
  return code != kSuccess ? code : AnswerFromNewBlock(block, listingOut, requested, answer);
}

template int RequestImageListing<fileInfo>(const void*, HostLong, HLOCAL*, const RequestedItem<char>*,
                                           fileInfo*);
template int RequestImageListing<fileInfoW>(const void*, HostLong, HLOCAL*, const RequestedItem<char16_t>*,
                                            fileInfoW*);

void ClearListingCaches() {
  Module().narrowListings.Clear();
  Module().wideListings.Clear();
}

}  // namespace plugin
