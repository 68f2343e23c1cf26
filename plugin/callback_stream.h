// The output stream of one item in a whole-archive extraction: every piece
// the engine writes goes straight to the caller's data callback, with its
// offset inside the item and the item's record. Nothing is kept.
#pragma once

#include "engine/com.h"
#include "plugin/host_types.h"

namespace plugin {

class CSolidArchiveExtractCallbackImp;

class CCallbackStream final : public engine::ISequentialOutStream {
  TAVU_REFCOUNTED
 public:
  // `record` lives in the owner's record map, which outlives the extraction;
  // the stream holds a reference on its owner.
  CCallbackStream(SolidDataCallback callback, const fileInfoW* record,
                  CSolidArchiveExtractCallbackImp* owner);

  HRESULT TAVU_STDCALL QueryInterface(const engine::GUID& iid, void** object) noexcept override;
  HRESULT TAVU_STDCALL Write(const void* data, engine::UInt32 size, engine::UInt32* processed) noexcept override;

 private:
  ~CCallbackStream();

  SolidDataCallback callback_;
  HostULong offset_ = 0;  // in the item; wraps past 4 GB where the host's argument is 32 bits
  const fileInfoW* record_;
  CSolidArchiveExtractCallbackImp* owner_;
};

}  // namespace plugin
