// The output stream that the engine writes one item's data into during an
// item extraction. Every item's data goes to the solid cache when the
// extraction carries a cache link; only the target item's data is kept, in
// the extraction's ItemOutput. Other items' data is taken and dropped.
#pragma once

#include "engine/com.h"

namespace solid_cache {
struct SolidContext;
}

namespace engine {

class ItemOutput;

class CMemOutStream final : public ISequentialOutStream {
  TAVU_REFCOUNTED
 public:
  // `target` is the output of the kept item when this stream is that item's,
  // else null; `cacheLink` may be null. Both outlive the stream: the engine
  // releases every stream before its Extract returns.
  CMemOutStream(UInt32 index, ItemOutput* target, const solid_cache::SolidContext* cacheLink)
      : index_(index), target_(target), cacheLink_(cacheLink) {}

  HRESULT TAVU_STDCALL QueryInterface(const GUID& iid, void** object) override;
  HRESULT TAVU_STDCALL Write(const void* data, UInt32 size, UInt32* processed) override;

 private:
  ~CMemOutStream() = default;

  UInt32 index_;
  ItemOutput* target_;
  const solid_cache::SolidContext* cacheLink_;
};

}  // namespace engine
