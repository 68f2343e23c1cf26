#include "plugin/callback_stream.h"

#include "plugin/solid_archive_extract_callback.h"

namespace plugin {

CCallbackStream::CCallbackStream(SolidDataCallback callback, const fileInfoW* record,
                                 CSolidArchiveExtractCallbackImp* owner)
    : callback_(callback), record_(record), owner_(owner) {
  owner_->AddRef();
}

CCallbackStream::~CCallbackStream() { owner_->Release(); }

HRESULT TAVU_STDCALL CCallbackStream::QueryInterface(const engine::GUID& iid, void** object) {
  if (iid == engine::IID_IUnknown) return engine::Offer(static_cast<engine::ISequentialOutStream*>(this), object);
  return engine::Offer(nullptr, object);
}

HRESULT TAVU_STDCALL CCallbackStream::Write(const void* data, engine::UInt32 size, engine::UInt32* processed) {
  unsigned char stop = 0;
  if (callback_ != nullptr) callback_(data, size, offset_, record_, &stop);
  offset_ += size;
  if (processed != nullptr) *processed = size;
  if (stop != 0) {
    owner_->RequestStop();
    return engine::E_ABORT;
  }
  return engine::S_OK;
}

}  // namespace plugin
