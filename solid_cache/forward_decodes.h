// Decodes that go on: where a request decodes its item of a solid archive
// itself (the cache could not have it in time, could not keep it, or has no
// tier at all), the decode does not end with the item. It stays, paused at
// the next item, on a thread of its own, and the next request for a later
// item of the same block takes up the decode from there. A viewer walking
// forward through an archive the cache cannot serve thus pays for one
// decode of it, not for one decode from the block's start per picture.
//
// One decode per archive key, each a pass over the files of one block (of
// the whole archive where it names none) from the item it started for, on
// one thread (each item then comes out as it is decoded) or on as many as
// the engine takes (faster, its items later). A
// request for an item it has passed starts a new one, which takes its place.
// A decode that nobody asks anything of for `idle` ends, and so does one
// whose next item the cache holds by now (the archive's run has passed it),
// and every decode beyond the few most recently used.
//
// An archive that needs a password is not decoded here: its question would
// be asked on a thread without a window. Such a request is Unavailable, as
// is one whose archive cannot be opened again.
//
// Threads: the requests' threads call Serve and Reach; each decode's thread
// runs the engine's extraction, which hands out each item to the request
// waiting for it. A request waits in steps of 100 ms, between which the
// thread's window messages are dispatched without any lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/item_target.h"
#include "solid_cache/cache_keys.h"
#include "solid_cache/item_request.h"

namespace solid_cache {

class SolidCache;

class ForwardDecodes {
 public:
  struct Rules {
    std::chrono::milliseconds idle{30000};
    std::size_t most = 3;  // decodes kept at once in the process
  };

  ForwardDecodes(SolidCache& cache, const Rules& rules);
  // Stops every decode and waits for its thread.
  ~ForwardDecodes();
  ForwardDecodes(const ForwardDecodes&) = delete;
  ForwardDecodes& operator=(const ForwardDecodes&) = delete;

  enum class Result {
    Delivered,    // the item is in the target, whole
    Failed,       // the engine could not decode it (damaged data, a bad CRC)
    OutOfMemory,  // the target could not get the memory the item needs
    Unavailable,  // not decoded here: the caller decodes it on its own
  };
  // Decodes item `request.index` into `target`, which is open: by the
  // archive's decode when it has not passed the item, else by a new one on
  // `threads` of the engine's (0: as many as the engine takes).
  Result Serve(const ItemRequest& request, const ArchiveKey& key, engine::ItemTarget& target,
               std::uint32_t threads = 1);

  // The item the archive's decode handed out last, when it can go on to
  // `index` from there (the same pass, not past it); none otherwise.
  std::optional<std::uint32_t> Reach(const ArchiveKey& key, std::uint32_t index);

  // Ends every decode and waits for its thread (the module's unload on
  // Linux, where the unload may wait for threads).
  void StopAll();

  // How many decodes were started.
  std::size_t started() const { return started_.load(); }

 private:
  class Decode;

  // The archive's decode that can go on to `index`, waiting while another
  // request uses it; null when there is none. With lock_ held.
  std::shared_ptr<Decode> ReachableLocked(std::unique_lock<std::mutex>& hold, const ArchiveKey& key,
                                          std::uint32_t index);
  // A new decode from the start of the item's block, started. Null when
  // the archive cannot be decoded here.
  std::shared_ptr<Decode> Start(const ItemRequest& request, const ArchiveKey& key, std::uint32_t threads);
  // The decodes that have ended, or are past the rules, out of the list;
  // handed back to be joined outside the lock.
  std::list<std::shared_ptr<Decode>> TrimLocked();

  SolidCache& cache_;
  const Rules rules_;
  std::mutex lock_;
  std::condition_variable freed_;  // a decode's request is done
  std::list<std::shared_ptr<Decode>> decodes_;  // most recently used first
  std::atomic<std::size_t> started_{0};
};

}  // namespace solid_cache
