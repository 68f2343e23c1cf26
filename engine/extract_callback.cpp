#include "engine/extract_callback.h"

#include <thread>

#include "engine/engine_text.h"
#include "engine/item_output.h"
#include "engine/mem_out_stream.h"
#include "engine/operation_result.h"
#include "solid_cache/solid_cache.h"
#include "solid_cache/solid_context.h"

namespace engine {

void CExtractCallbackImp::Setup(ItemOutput* target, Int32 targetIndex, const solid_cache::SolidContext* cacheLink,
                                ExtractProgress progress, std::intptr_t progressData) {
  target_ = targetIndex < 0 ? nullptr : target;
  targetIndex_ = targetIndex;
  cacheLink_ = cacheLink;
  progress_ = progress;
  progressData_ = progressData;
  currentIndex_ = -1;
  ResetCounts();
}

void CExtractCallbackImp::ResetCounts() {
  errorCount_ = 0;
  targetCompleted_ = false;
  passwordAsked_ = false;
}

HRESULT TAVU_STDCALL CExtractCallbackImp::QueryInterface(const GUID& iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_ICryptoGetTextPassword)
    return Offer(static_cast<ICryptoGetTextPassword*>(this), object);
  return Offer(nullptr, object);
}

HRESULT TAVU_STDCALL CExtractCallbackImp::SetTotal(UInt64) { return S_OK; }
HRESULT TAVU_STDCALL CExtractCallbackImp::SetCompleted(const UInt64*) { return S_OK; }

HRESULT TAVU_STDCALL CExtractCallbackImp::GetStream(UInt32 index, ISequentialOutStream** stream, Int32) {
  try {
    *stream = nullptr;
    currentIndex_ = index;
    const bool isTarget = target_ != nullptr && static_cast<Int64>(index) == targetIndex_;
    // A target that the engine starts again begins at its first byte.
    if (isTarget && !target_->Restart()) return E_FAIL;
    ComPtr<CMemOutStream> made(new CMemOutStream(index, isTarget ? target_ : nullptr, cacheLink_));
    if (progress_ != nullptr && cacheLink_ != nullptr &&
        progress_(static_cast<int>(index), static_cast<int>(cacheLink_->itemCount), progressData_) != 0)
      return E_ABORT;
    *stream = made.Detach();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT TAVU_STDCALL CExtractCallbackImp::PrepareOperation(Int32) { return S_OK; }

HRESULT TAVU_STDCALL CExtractCallbackImp::SetOperationResult(Int32 result) {
  try {
    if (result == kOperationOk) {
      if (currentIndex_ >= 0 && currentIndex_ == targetIndex_) targetCompleted_ = true;
      if (cacheLink_ != nullptr && cacheLink_->cache != nullptr && currentIndex_ >= 0) {
        cacheLink_->cache->EntryCompleted(cacheLink_->key, static_cast<UInt32>(currentIndex_));
        // A reader waiting for this very item gets its chance at once.
        std::this_thread::yield();
      }
    } else {
      if (MayBeWrongPassword(result)) prompt_.MarkFailed();
      ++errorCount_;
    }
    return S_OK;
  } catch (...) {
    // The item could not be recorded as complete: it counts as failed.
    ++errorCount_;
    return S_OK;
  }
}

HRESULT AnswerExtractionPassword(PasswordPrompt& prompt, BSTR* password) {
  try {
    *password = AllocEngineString(prompt.GetPassword(false));
    return *password != nullptr ? S_OK : E_OUTOFMEMORY;
  } catch (...) {
    *password = nullptr;
    return E_OUTOFMEMORY;
  }
}

HRESULT TAVU_STDCALL CExtractCallbackImp::CryptoGetTextPassword(BSTR* password) {
  passwordAsked_ = true;
  return AnswerExtractionPassword(prompt_, password);
}

}  // namespace engine
