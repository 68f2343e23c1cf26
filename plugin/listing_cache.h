// The sixteen newest listings of one kind (narrow or wide), keyed by the
// source text exactly as the host passed it. What leaves the cache is always
// a copy; an entry is not checked against the file again, but forgotten
// when a request for one of its items finds the file changed. The module
// keeps one of each kind (plugin::ModuleObjects); this header knows nothing
// of the module.
#pragma once

#include <array>
#include <string>

#include "platform/sync.h"
#include "plugin/host_types.h"
#include "plugin/listing_requests.h"
#include "plugin/local_block.h"

namespace plugin {

template <class Char>
class ListingCache {
 public:
  using Record = std::conditional_t<std::is_same_v<Char, char>, fileInfo, fileInfoW>;
  static constexpr int kNotCached = -1;

  // A code, or kNotCached when no slot holds `source`.
  int AnswerCached(const std::basic_string<Char>& source, HLOCAL* listingOut, const RequestedItem<Char>* requested,
                   Record* answer);
  void Store(const std::basic_string<Char>& source, LocalBlock block);
  // The listing of `source` is no longer answered (it was found not to
  // describe the file any more); the other slots keep their order.
  void Forget(const std::basic_string<Char>& source);
  void Clear();

 private:
  static bool KeysMatch(const std::basic_string<Char>& key, const std::basic_string<Char>& source);

  struct Slot {
    LocalBlock block;
    std::basic_string<Char> key;
    bool forgotten = false;
  };
  platform::CriticalSection lock_;
  std::array<Slot, 16> slots_;
  std::size_t next_ = 0;
};

// Gives the host a copy of `block` through its handle variable: 0, or 4 when
// the copy cannot be allocated (the variable is then null).
int HandOutCopy(const LocalBlock& block, HLOCAL* listingOut);

}  // namespace plugin
