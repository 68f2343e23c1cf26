// Where an extraction puts the items the engine decodes, besides the one
// target item that a request keeps for itself. The solid cache's run
// implements it; the engine room knows nothing of the cache.
//
// Calls come in the engine's order: for each item Starting, then (when
// Wants said yes) Write with the bytes in order, `offset` counting the
// item's bytes from 0, then Ended; Continue whenever the engine reports its
// progress, also between items and while it decodes ahead of its output.
// They may come from the engine's own threads, one at a time. No method may
// throw: they run inside the engine's callbacks.
#pragma once

#include <cstdint>

namespace engine {

class DecodedItemSink {
 public:
  // Item `index` starts; false cancels the extraction.
  virtual bool Starting(std::uint32_t index) noexcept = 0;
  // False cancels the extraction.
  virtual bool Continue() noexcept = 0;
  // Whether the item's bytes are wanted (false: already kept).
  virtual bool Wants(std::uint32_t index) noexcept = 0;
  // The item's next bytes. A sink that cannot keep them drops the item's
  // later bytes itself; the extraction goes on.
  virtual void Write(std::uint32_t index, std::uint64_t offset, const void* data, std::uint32_t size) noexcept = 0;
  // The engine finished the item: `ok` when it decoded whole and its check
  // (CRC) passed.
  virtual void Ended(std::uint32_t index, bool ok) noexcept = 0;

 protected:
  ~DecodedItemSink() = default;
};

}  // namespace engine
