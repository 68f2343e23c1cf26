#include "plugin/solid_archive_extract_callback.h"

#include "engine/com_boundary.h"
#include "engine/extract_callback.h"
#include "engine/operation_result.h"
#include "plugin/callback_stream.h"

namespace plugin {

using namespace engine;

HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::QueryInterface(const GUID& iid, void** object) noexcept {
  if (iid == IID_IUnknown || iid == IID_ICryptoGetTextPassword)
    return Offer(static_cast<ICryptoGetTextPassword*>(this), object);
  return Offer(nullptr, object);
}

HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::SetTotal(UInt64) noexcept { return S_OK; }
HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::SetCompleted(const UInt64*) noexcept { return S_OK; }

HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::GetStream(UInt32 index, ISequentialOutStream** stream,
                                                                Int32) noexcept {
  *stream = nullptr;
  currentListed_ = false;
  return Guarded([&] {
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
  });
}

HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::PrepareOperation(Int32) noexcept { return S_OK; }

// An error that the engine reports once the caller has asked to stop comes
// from the stop itself, not from the archive, and is not counted.
HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::SetOperationResult(Int32 result) noexcept {
  const bool failed = result != kOperationOk && !stop_;
  if (failed) ++errorCount_;
  else if (result == kOperationOk && currentListed_) ++completedCount_;
  currentListed_ = false;
  // The prompt's bookkeeping; an item whose end it could not record counts
  // as failed, and the engine goes on either way.
  const HRESULT recorded = Guarded([&] {
    if (failed && MayBeWrongPassword(result)) {
      prompt_.MarkFailed();
      // EndItem below clears the prompt's own mark, so the pass keeps it.
      if (passwordAsked_) passwordMayBeWrong_ = true;
    }
    prompt_.EndItem();
    return S_OK;
  });
  if (recorded != S_OK && !failed) ++errorCount_;
  return S_OK;
}

HRESULT TAVU_STDCALL CSolidArchiveExtractCallbackImp::CryptoGetTextPassword(BSTR* password) noexcept {
  passwordAsked_ = true;
  return AnswerExtractionPassword(prompt_, password);
}

}  // namespace plugin
