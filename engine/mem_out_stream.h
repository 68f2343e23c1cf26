// The output stream that the engine writes one item's data into during an
// item extraction. Every item's data goes to the extraction's sink of
// decoded items when it has one and wants the item; only the target item's
// data is kept, in the extraction's ItemTarget. Other items' data is taken
// and dropped.
#pragma once

#include "engine/com.h"

namespace engine {

class DecodedItemSink;
class ItemTarget;

class CMemOutStream final : public ISequentialOutStream {
  TAVU_REFCOUNTED
 public:
  // `target` is the output of the kept item when this stream is that item's,
  // else null; `sink` may be null (or not want the item). Both outlive the
  // stream: the engine releases every stream before its Extract returns.
  CMemOutStream(UInt32 index, ItemTarget* target, DecodedItemSink* sink)
      : index_(index), target_(target), sink_(sink) {}

  HRESULT TAVU_STDCALL QueryInterface(const GUID& iid, void** object) noexcept override;
  HRESULT TAVU_STDCALL Write(const void* data, UInt32 size, UInt32* processed) noexcept override;

 private:
  ~CMemOutStream() = default;

  UInt32 index_;
  ItemTarget* target_;
  DecodedItemSink* sink_;
  UInt64 written_ = 0;  // the item's bytes so far: the next chunk's offset
};

}  // namespace engine
