#include "engine/mem_out_stream.h"

#include "engine/com_boundary.h"
#include "engine/decoded_item_sink.h"
#include "engine/item_target.h"

namespace engine {

HRESULT TAVU_STDCALL CMemOutStream::QueryInterface(const GUID& iid, void** object) noexcept {
  if (iid == IID_IUnknown) return Offer(static_cast<ISequentialOutStream*>(this), object);
  return Offer(nullptr, object);
}

// A failing output becomes the write's failure, which ends the item with an
// error. The sink throws nothing and keeps its own failures.
HRESULT TAVU_STDCALL CMemOutStream::Write(const void* data, UInt32 size, UInt32* processed) noexcept {
  return Guarded([&] {
    if (sink_ != nullptr) sink_->Write(index_, written_, data, size);
    written_ += size;
    if (target_ != nullptr) {
      const HRESULT result = target_->Append(data, size);
      if (result != S_OK) return result;
    }
    if (processed != nullptr) *processed = size;
    return S_OK;
  });
}

}  // namespace engine
