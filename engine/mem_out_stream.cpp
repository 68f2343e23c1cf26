#include "engine/mem_out_stream.h"

#include "engine/item_output.h"
#include "solid_cache/solid_cache.h"
#include "solid_cache/solid_context.h"

namespace engine {

HRESULT TAVU_STDCALL CMemOutStream::QueryInterface(const GUID& iid, void** object) {
  if (iid == IID_IUnknown) return Offer(static_cast<ISequentialOutStream*>(this), object);
  return Offer(nullptr, object);
}

// No exception crosses into the engine: a failing cache or output becomes
// the write's failure, which ends the item with an error.
HRESULT TAVU_STDCALL CMemOutStream::Write(const void* data, UInt32 size, UInt32* processed) {
  try {
    // An entry already complete in a tier (another process's run, or an
    // earlier one) is not stored again.
    if (cacheLink_ != nullptr && cacheLink_->cache != nullptr &&
        !cacheLink_->cache->IsCached(cacheLink_->key, index_)) {
      cacheLink_->cache->StoreChunk(cacheLink_->key, index_, data, size);
    }
    if (target_ != nullptr) {
      const HRESULT result = target_->Append(data, size);
      if (result != S_OK) return result;
    }
    if (processed != nullptr) *processed = size;
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace engine
