// The sixteen newest listings of one kind (narrow or wide), keyed by the
// source text exactly as the host passed it, each with the identity of the
// file it was built from. What leaves the cache is always a copy; an entry
// is not checked against the file again, but forgotten when a request for
// one of its items finds the file changed.
//
// Beside the listings the cache remembers, for a bounded number of
// archives, which state of the file the host's records describe: the
// identity of the listing last handed to the host. An item request is
// served only while the file is still in that state, so a host that holds
// the records of a replaced file gets 6 for them until it lists again,
// never the new file's item under its old record. The memory outlives the
// sixteen slots, so a change is still seen after the listing left them.
//
// The module keeps one of each kind (plugin::ModuleObjects); this header
// knows nothing of the module.
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <string>

#include "platform/files.h"
#include "platform/sync.h"
#include "plugin/host_types.h"
#include "plugin/listing_requests.h"
#include "plugin/local_block.h"

namespace plugin {

// Whether two source texts name one archive as the cache keys compare them.
bool SameSource(const std::string& a, const std::string& b);
bool SameSource(const std::u16string& a, const std::u16string& b);

template <class Char>
class ListingCache {
 public:
  using Record = std::conditional_t<std::is_same_v<Char, char>, fileInfo, fileInfoW>;
  static constexpr int kNotCached = -1;
  // Archives whose host's records are remembered at most; the one noted
  // longest ago goes first.
  static constexpr std::size_t kHostRecordsKept = 256;

  // A code, or kNotCached when no slot holds `source`. `listedFrom` gets
  // the identity of the file the answering listing was built from.
  int AnswerCached(const std::basic_string<Char>& source, HLOCAL* listingOut, const RequestedItem<Char>* requested,
                   Record* answer, platform::FileIdentity* listedFrom);
  void Store(const std::basic_string<Char>& source, LocalBlock block, const platform::FileIdentity& listedFrom);
  // The listing of `source` is no longer answered (it was found not to
  // describe the file any more); the other slots keep their order.
  void Forget(const std::basic_string<Char>& source);
  // Forgets the listing of `source` when it was built from another state of
  // the file than `now`.
  void ForgetUnless(const std::basic_string<Char>& source, const platform::FileIdentity& now);

  // The host was handed records of `source` listed from the file in the
  // state `listedFrom`.
  void NoteHandedOut(const std::basic_string<Char>& source, const platform::FileIdentity& listedFrom);
  // The state of the file the host's records of `source` describe. When
  // nothing is remembered (the host never listed it in this process, or
  // the memory let it go) the module cannot know; it takes `ifUnknown`,
  // the state of the listing this request found its record in, and
  // remembers that from now on.
  platform::FileIdentity HostsRecordsOf(const std::basic_string<Char>& source,
                                        const platform::FileIdentity& ifUnknown);

  // Empties the slots and the memory of the host's records.
  void Clear();

 private:
  struct Slot {
    LocalBlock block;
    std::basic_string<Char> key;
    platform::FileIdentity listedFrom;
    bool forgotten = false;
  };
  struct HostsRecords {
    std::basic_string<Char> key;
    platform::FileIdentity listedFrom;
  };
  // With lock_ held: puts `source` first in hostsRecords_ with `listedFrom`.
  void NoteLocked(const std::basic_string<Char>& source, const platform::FileIdentity& listedFrom);

  platform::CriticalSection lock_;
  std::array<Slot, 16> slots_;
  std::size_t next_ = 0;
  std::list<HostsRecords> hostsRecords_;  // noted last first
};

// Gives the host a copy of `block` through its handle variable: 0, or 4 when
// the copy cannot be allocated (the variable is then null).
int HandOutCopy(const LocalBlock& block, HLOCAL* listingOut);

}  // namespace plugin
