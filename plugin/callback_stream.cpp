/*
 * Hands each block the engine writes to the host's callback, and turns the stop byte the callback
 * may set into a stop request on the owner and an abort code for the engine.
 */
#include "plugin/callback_stream.h"

#include "engine/com_boundary.h"
#include "plugin/solid_archive_extract_callback.h"

namespace plugin {

CCallbackStream::CCallbackStream(SolidDataCallback callback, const fileInfoW* record,
                                 CSolidArchiveExtractCallbackImp* owner)
    : callback_(callback), record_(record), owner_(owner) {
  owner_->AddRef();
}

CCallbackStream::~CCallbackStream() { owner_->Release(); }

HRESULT TAVU_STDCALL CCallbackStream::QueryInterface(const engine::GUID& iid, void** object) noexcept {
  if (iid == engine::IID_IUnknown) return engine::Offer(static_cast<engine::ISequentialOutStream*>(this), object);
  return engine::Offer(nullptr, object);
}

// A host callback that throws (a host written in C++) fails the write, which
// ends the pass with an error.
HRESULT TAVU_STDCALL CCallbackStream::Write(const void* data, engine::UInt32 size,
                                            engine::UInt32* processed) noexcept {
  // Zeroed first, so a callback that throws leaves a count of 0.
  if (processed != nullptr) *processed = 0;
  return engine::Guarded([&] {
    unsigned char stop = 0;
    // Without a callback the bytes are dropped and the write still succeeds.
    if (callback_ != nullptr) callback_(data, size, offset_, record_, &stop);
    // Advanced after the call: writes of 100 and 50 bytes arrive with offsets 0 and 100.
    offset_ += size;
    if (processed != nullptr) *processed = size;
    if (stop != 0) {
      owner_->RequestStop();
      return engine::E_ABORT;
    }
    return engine::S_OK;
  });
}

}  // namespace plugin
