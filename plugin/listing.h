// Turning an archive into the host's records, narrow and wide, and the
// requests that answer the host's three questions about a listing: the whole
// listing, one record by name, one record by position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/com.h"
#include "plugin/host_types.h"
#include "plugin/local_block.h"

namespace engine {
struct OpenedArchive;
}

namespace plugin {

enum class SolidKind { NotSolid, SolidOther, Solid7z };

// Which item a request means: by full name (folder part and last part
// joined) when `byName`, else by position.
template <class Char>
struct RequestedItem {
  bool byName = false;
  std::basic_string<Char> name;
  HostULong position = 0;
};

// A listing block: the records and one all-zero record. Narrow and wide forms.
int BuildListing(const std::string& source, LocalBlock* block);
int BuildListing(const std::u16string& source, LocalBlock* block);
// The wide records themselves, without a block.
int BuildRecords(const std::u16string& source, std::vector<fileInfoW>* records);

// What the archive says of an item beyond its record: its whole size (a
// record holds only what its size field takes; 0 when the archive states
// none) and its CRC, when it gives one.
struct ItemFacts {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
};

// Whether item `record.position` of the opened archive is still the item
// the record describes (its name, sizes, time and CRC): a listing is kept
// longer than the file may stay the same. `facts`, when given, gets what
// the archive says of the item, read in the same pass.
bool StillDescribes(const engine::OpenedArchive& opened, const fileInfo& record, ItemFacts* facts = nullptr);
bool StillDescribes(const engine::OpenedArchive& opened, const fileInfoW& record, ItemFacts* facts = nullptr);

SolidKind DetectSolidKind(engine::IInArchive* archive, const std::u16string& fileName, std::uint32_t itemCount);

// The record of `block` that answers `requested`, or null.
const fileInfo* FindRecord(const LocalBlock& block, const RequestedItem<char>& requested);
const fileInfoW* FindRecord(const LocalBlock& block, const RequestedItem<char16_t>& requested);

// Answers from the listing cache or builds the listing. Exactly one of
// `listingOut` (the host's handle variable) and `answer` (the record to fill)
// is given.
int RequestListing(const std::string& source, HLOCAL* listingOut, const RequestedItem<char>* requested,
                   fileInfo* answer);
int RequestListing(const std::u16string& source, HLOCAL* listingOut, const RequestedItem<char16_t>* requested,
                   fileInfoW* answer);

// The character type of a record's text: char or char16_t.
template <class Record>
using RecordChar = std::remove_extent_t<decltype(Record::filename)>;

// The same questions about an archive image that the host holds in memory:
// `length` bytes at `image`; a null image or a length below 1 reads as an
// empty file. Every request builds the listing afresh and nothing is
// cached, because the image is the host's only while its call lasts;
// nothing here keeps a pointer to it once this returns. A missing item is -1.
// For fileInfo and fileInfoW.
template <class Record>
int RequestImageListing(const void* image, HostLong length, HLOCAL* listingOut,
                        const RequestedItem<RecordChar<Record>>* requested, Record* answer);

// Empties both listing caches.
void ClearListingCaches();

}  // namespace plugin
