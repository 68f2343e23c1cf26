// The host's three questions about a listing (the whole listing, one record
// by name, one record by position), answered from the listing cache or from
// a listing built for the request. Only the outer request functions reach
// the module's objects (the listing caches); the rest is given what it needs.
#pragma once

#include <string>
#include <type_traits>

#include "platform/files.h"
#include "plugin/host_types.h"
#include "plugin/local_block.h"

namespace plugin {

// Which item a request means: by full name (folder part and last part
// joined) when `byName`, else by position.
template <class Char>
struct RequestedItem {
  bool byName = false;
  std::basic_string<Char> name;
  HostULong position = 0;
};

// The record of `block` that answers `requested`, or null. `block` is a
// listing block as BuildListing makes it (positions rising from record to
// record): a position is found by a binary search, a name by a scan.
const fileInfo* FindRecord(const LocalBlock& block, const RequestedItem<char>& requested);
const fileInfoW* FindRecord(const LocalBlock& block, const RequestedItem<char16_t>& requested);

// A listing export's question: answers from the listing cache or builds the
// listing. Exactly one of `listingOut` (the host's handle variable) and
// `answer` (the record to fill) is given. What it answers is remembered as
// what the host's records of `source` describe.
int RequestListing(const std::string& source, HLOCAL* listingOut, const RequestedItem<char>* requested,
                   fileInfo* answer);
int RequestListing(const std::u16string& source, HLOCAL* listingOut, const RequestedItem<char16_t>* requested,
                   fileInfoW* answer);

// An item request's question: the record of `requested` as above, and in
// `hostsRecords` the state of the file (its identity) that the host's
// records describe, which the item must still be read from. 6 when the
// only listing at hand is of another state of the file than the host's
// records: the host must list again.
int RequestItemRecord(const std::string& source, const RequestedItem<char>& requested, fileInfo* answer,
                      platform::FileIdentity* hostsRecords);
int RequestItemRecord(const std::u16string& source, const RequestedItem<char16_t>& requested, fileInfoW* answer,
                      platform::FileIdentity* hostsRecords);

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

// Empties both listing caches of the module.
void ClearListingCaches();

}  // namespace plugin
