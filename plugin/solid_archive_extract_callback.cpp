#include "plugin/solid_archive_extract_callback.h"

#include "engine/extract_callback.h"
#include "engine/operation_result.h"
#include "plugin/callback_stream.h"

namespace plugin {

using namespace engine;

HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::QueryInterface(const GUID& iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_ICryptoGetTextPassword)
    return Offer(static_cast<ICryptoGetTextPassword*>(this), object);
  return Offer(nullptr, object);
}

HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::SetTotal(UInt64) { return S_OK; }
HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::SetCompleted(const UInt64*) { return S_OK; }

HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::GetStream(UInt32 index, ISequentialOutStream** stream,
                                                                Int32) {
  try {
    *stream = nullptr;
    currentListed_ = false;
    if (stop_) return E_ABORT;
    // An item the listing left out (size 0, or one the engine must pass
    // through on its way in a solid block) gets no stream: the engine skips
    // it and goes on. Refusing it would end the pass and lose every listed
    // item after it.
    const auto found = records_.find(index);
    if (found == records_.end()) return S_OK;
    ComPtr<CCallbackStream> made(new CCallbackStream(callback_, &found->second, this));
    currentListed_ = true;
    *stream = made.Detach();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::PrepareOperation(Int32) { return S_OK; }

// An error that the engine reports once the caller has asked to stop comes
// from the stop itself, not from the archive, and is not counted.
HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::SetOperationResult(Int32 result) {
  if (result != kOperationOk) {
    if (!stop_) {
      if (MayBeWrongPassword(result)) {
        prompt_.MarkFailed();
        // EndItem below clears the prompt's own mark, so the pass keeps it.
        if (passwordAsked_) passwordMayBeWrong_ = true;
      }
      ++errorCount_;
    }
  } else if (currentListed_) {
    ++completedCount_;
  }
  currentListed_ = false;
  prompt_.EndItem();
  return S_OK;
}

HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::CryptoGetTextPassword(BSTR* password) {
  passwordAsked_ = true;
  return AnswerExtractionPassword(prompt_, password);
}

}  // namespace plugin
