#include "engine/extract_callback.h"

#include <thread>

#include "engine/com_boundary.h"
#include "engine/decoded_item_sink.h"
#include "engine/engine_text.h"
#include "engine/item_target.h"
#include "engine/mem_out_stream.h"
#include "engine/operation_result.h"

namespace engine {

void CExtractCallbackImp::Setup(ItemTarget* target, Int32 targetIndex, DecodedItemSink* sink) {
  target_ = targetIndex < 0 ? nullptr : target;
  targetIndex_ = targetIndex;
  sink_ = sink;
  currentIndex_ = -1;
  ResetCounts();
}

void CExtractCallbackImp::ResetCounts() {
  errorCount_ = 0;
  targetCompleted_ = false;
  targetResult_ = -1;
  passwordAsked_ = false;
}

HRESULT TAVU_STDCALL CExtractCallbackImp::QueryInterface(const GUID& iid, void** object) noexcept {
  if (iid == IID_IUnknown || iid == IID_ICryptoGetTextPassword)
    return Offer(static_cast<ICryptoGetTextPassword*>(this), object);
  return Offer(nullptr, object);
}

HRESULT TAVU_STDCALL CExtractCallbackImp::SetTotal(UInt64) noexcept { return S_OK; }
// The engine reports its progress while it decodes, also ahead of the
// output it hands out: a sink that wants the extraction to stop is heard
// here too.
HRESULT TAVU_STDCALL CExtractCallbackImp::SetCompleted(const UInt64*) noexcept {
  return sink_ != nullptr && !sink_->Continue() ? E_ABORT : S_OK;  // the sink throws nothing
}

HRESULT TAVU_STDCALL CExtractCallbackImp::GetStream(UInt32 index, ISequentialOutStream** stream, Int32) noexcept {
  *stream = nullptr;
  return Guarded([&] {
    currentIndex_ = index;
    const bool isTarget = target_ != nullptr && static_cast<Int64>(index) == targetIndex_;
    // A target that the engine starts again begins at its first byte.
    if (isTarget && !target_->Restart()) return E_FAIL;
    if (sink_ != nullptr && !sink_->Starting(index)) return E_ABORT;
    DecodedItemSink* sink = sink_ != nullptr && sink_->Wants(index) ? sink_ : nullptr;
    ComPtr<CMemOutStream> made(new CMemOutStream(index, isTarget ? target_ : nullptr, sink));
    *stream = made.Detach();
    return S_OK;
  });
}

HRESULT TAVU_STDCALL CExtractCallbackImp::PrepareOperation(Int32) noexcept { return S_OK; }

HRESULT TAVU_STDCALL CExtractCallbackImp::SetOperationResult(Int32 result) noexcept {
  const HRESULT recorded = Guarded([&] {
    if (currentIndex_ >= 0 && currentIndex_ == targetIndex_) targetResult_ = result;
    if (result == kOperationOk) {
      if (currentIndex_ >= 0 && currentIndex_ == targetIndex_) targetCompleted_ = true;
      if (sink_ != nullptr && currentIndex_ >= 0) {
        sink_->Ended(static_cast<UInt32>(currentIndex_), true);
        // A reader waiting for this very item gets its chance at once.
        std::this_thread::yield();
      }
    } else {
      if (sink_ != nullptr && currentIndex_ >= 0) sink_->Ended(static_cast<UInt32>(currentIndex_), false);
      if (MayBeWrongPassword(result)) prompt_.MarkFailed();
      ++errorCount_;
    }
    return S_OK;
  });
  // The item could not be recorded as complete: it counts as failed. The
  // engine goes on with the next item either way.
  if (recorded != S_OK) ++errorCount_;
  return S_OK;
}

HRESULT AnswerExtractionPassword(PasswordPrompt& prompt, BSTR* password) noexcept {
  *password = nullptr;
  return Guarded([&] {
    *password = AllocEngineString(prompt.GetPassword(false));
    return *password != nullptr ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT TAVU_STDCALL CExtractCallbackImp::CryptoGetTextPassword(BSTR* password) noexcept {
  passwordAsked_ = true;
  return AnswerExtractionPassword(prompt_, password);
}

}  // namespace engine
