// Where the one item that a request keeps goes while the engine decodes it
// or the solid cache copies it: the host's block or file, owned by whoever
// made the request (the host's door), which hands it over or discards it
// once the item is done. The engine room only appends to it.
#pragma once

#include <cstdint>

#include "engine/engine_abi.h"

namespace engine {

class ItemTarget {
 public:
  // The item starts (again) at its first byte: before each attempt of a
  // retried extraction. False when the target cannot start again (a file
  // that cannot be opened anew); nothing of an earlier attempt outlives a
  // later one.
  virtual bool Restart() = 0;
  // Appends to the item. S_FALSE when the item would pass its stated size or
  // the target cannot take more (nothing is written); E_FAIL when it takes
  // fewer bytes than given. Either marks the target failed.
  virtual HRESULT Append(const void* data, std::uint32_t size) = 0;
  // Whether a write was refused since the last Restart.
  virtual bool failed() const = 0;
  // Whether that refusal was memory that could not be had.
  virtual bool outOfMemory() const = 0;
  // Whether the target holds no fewer bytes than the item's stated size: an
  // item that came out shorter is not the item, however it ended.
  virtual bool whole() const = 0;

 protected:
  ~ItemTarget() = default;
};

}  // namespace engine
