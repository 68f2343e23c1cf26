#include "plugin/listing_cache.h"

#include <cstring>

#include "platform/files.h"
#include "platform/text.h"

namespace plugin {

LocalBlock LocalBlock::CopyOf(const void* data, std::size_t size) {
  LocalBlock copy = Allocate(size, false);
  // An empty copy skips memcpy, because `data` may then be null.
  if (copy && size != 0) std::memcpy(copy.get(), data, size);
  return copy;
}

int HandOutCopy(const LocalBlock& block, HLOCAL* listingOut) {
  LocalBlock copy = LocalBlock::CopyOf(block.get(), block.size());
  if (!copy) {
    *listingOut = nullptr;
    return kNoMemory;
  }
  *listingOut = copy.Release();
  return kSuccess;
}

// On Windows a key also matches its text in another case, as each form
// folds it; on Linux, where another case names another file, only the same
// bytes match.
bool SameSource(const std::string& a, const std::string& b) {
  if constexpr (platform::kFileNamesIgnoreCase) {
    return platform::CompareNoCase(a.c_str(), b.c_str()) == 0;
  } else {
    return a == b;
  }
}

bool SameSource(const std::u16string& a, const std::u16string& b) {
  if constexpr (platform::kFileNamesIgnoreCase) {
    return platform::EqualNoCaseAscii(a, b);
  } else {
    return a == b;
  }
}

// Keys hold the whole source text, whatever its length, so a long path is
// cached and matched like any other.
template <class Char>
int ListingCache<Char>::AnswerCached(const std::basic_string<Char>& source, HLOCAL* listingOut,
                                     const RequestedItem<Char>* requested, Record* answer,
                                     platform::FileIdentity* listedFrom) {
  platform::Locked hold(lock_);
  std::size_t at = next_;
  const Slot* found = nullptr;
  for (int step = 0; step < 16; ++step) {
    at = (at + 15) % 16;
    if (!slots_[at].block) break;
    if (!slots_[at].forgotten && SameSource(slots_[at].key, source)) {
      found = &slots_[at];
      break;
    }
  }
  if (found == nullptr) return kNotCached;
  *listedFrom = found->listedFrom;
  if (listingOut != nullptr) return HandOutCopy(found->block, listingOut);
  const Record* record = FindRecord(found->block, *requested);
  if (record == nullptr) return kUnknownFormat;
  std::memcpy(answer, record, sizeof(Record));
  return kSuccess;
}

template <class Char>
void ListingCache<Char>::Store(const std::basic_string<Char>& source, LocalBlock block,
                               const platform::FileIdentity& listedFrom) {
  platform::Locked hold(lock_);
  slots_[next_].block = std::move(block);
  slots_[next_].key = source;
  slots_[next_].listedFrom = listedFrom;
  slots_[next_].forgotten = false;
  next_ = (next_ + 1) % 16;
}

template <class Char>
void ListingCache<Char>::ForgetUnless(const std::basic_string<Char>& source, const platform::FileIdentity& now) {
  platform::Locked hold(lock_);
  for (Slot& slot : slots_) {
    if (slot.block && SameSource(slot.key, source) && slot.listedFrom != now) slot.forgotten = true;
  }
}

template <class Char>
void ListingCache<Char>::Forget(const std::basic_string<Char>& source) {
  platform::Locked hold(lock_);
  for (Slot& slot : slots_) {
    if (slot.block && SameSource(slot.key, source)) slot.forgotten = true;
  }
}

template <class Char>
void ListingCache<Char>::NoteHandedOut(const std::basic_string<Char>& source,
                                       const platform::FileIdentity& listedFrom) {
  platform::Locked hold(lock_);
  NoteLocked(source, listedFrom);
}

template <class Char>
platform::FileIdentity ListingCache<Char>::HostsRecordsOf(const std::basic_string<Char>& source,
                                                          const platform::FileIdentity& ifUnknown) {
  platform::Locked hold(lock_);
  for (const HostsRecords& noted : hostsRecords_) {
    if (SameSource(noted.key, source)) return noted.listedFrom;
  }
  NoteLocked(source, ifUnknown);
  return ifUnknown;
}

template <class Char>
void ListingCache<Char>::NoteLocked(const std::basic_string<Char>& source, const platform::FileIdentity& listedFrom) {
  for (auto it = hostsRecords_.begin(); it != hostsRecords_.end(); ++it) {
    if (SameSource(it->key, source)) {
      it->listedFrom = listedFrom;
      hostsRecords_.splice(hostsRecords_.begin(), hostsRecords_, it);
      return;
    }
  }
  hostsRecords_.push_front(HostsRecords{source, listedFrom});
  if (hostsRecords_.size() > kHostRecordsKept) hostsRecords_.pop_back();
}

template <class Char>
void ListingCache<Char>::Clear() {
  platform::Locked hold(lock_);
  for (Slot& slot : slots_) {
    slot.block = LocalBlock();
    slot.key.clear();
    slot.forgotten = false;
  }
  next_ = 0;
  hostsRecords_.clear();
}

template class ListingCache<char>;
template class ListingCache<char16_t>;
}  // namespace plugin
