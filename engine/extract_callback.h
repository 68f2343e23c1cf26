// The engine's extract callback for item extraction. It hands the engine a
// CMemOutStream for every item the engine produces, keeps the data of one
// target item (in an ItemTarget), optionally feeds every item into a sink of
// decoded items (the solid cache's run), answers password requests through
// the password prompt, and counts the items that end with an error.
#pragma once

#include <cstdint>

#include "engine/com.h"
#include "engine/password_prompt.h"

namespace engine {

class DecodedItemSink;
class ItemTarget;

// The answer to the engine's password request during an extraction: the
// prompt's password as an engine string. No exception leaves it: memory that
// cannot be had is E_OUTOFMEMORY, a question that fails otherwise E_FAIL,
// both with a null string.
HRESULT AnswerExtractionPassword(PasswordPrompt& prompt, BSTR* password) noexcept;

class CExtractCallbackImp final : public IArchiveExtractCallback, public ICryptoGetTextPassword {
  TAVU_REFCOUNTED
 public:
  explicit CExtractCallbackImp(PasswordPrompt& prompt) : prompt_(prompt) {}

  // `target` receives the data of item `targetIndex` (-1 keeps none; then
  // `target` is null). `sink` may be null; both the output and the sink
  // outlive every stream the engine gets.
  void Setup(ItemTarget* target, Int32 targetIndex, DecodedItemSink* sink);
  // Before each attempt: no errors counted, the target not yet done.
  void ResetCounts();

  // Items that ended with a non-zero operation result since ResetCounts.
  UInt64 errorCount() const { return errorCount_; }
  // Whether the target item ended with the result OK since ResetCounts.
  bool targetCompleted() const { return targetCompleted_; }
  // The engine's result for the target item since ResetCounts; -1 before it
  // ended.
  Int32 targetResult() const { return targetResult_; }
  // Whether the engine asked for a password since ResetCounts.
  bool passwordAsked() const { return passwordAsked_; }

  HRESULT TAVU_STDCALL QueryInterface(const GUID& iid, void** object) noexcept override;
  // IProgress: byte progress is not shown; the sink may stop the extraction.
  HRESULT TAVU_STDCALL SetTotal(UInt64 total) noexcept override;
  HRESULT TAVU_STDCALL SetCompleted(const UInt64* completed) noexcept override;
  // IArchiveExtractCallback
  HRESULT TAVU_STDCALL GetStream(UInt32 index, ISequentialOutStream** stream, Int32 askExtractMode) noexcept override;
  HRESULT TAVU_STDCALL PrepareOperation(Int32 askExtractMode) noexcept override;
  HRESULT TAVU_STDCALL SetOperationResult(Int32 result) noexcept override;
  // ICryptoGetTextPassword
  HRESULT TAVU_STDCALL CryptoGetTextPassword(BSTR* password) noexcept override;

 private:
  ~CExtractCallbackImp() = default;

  PasswordPrompt& prompt_;
  UInt64 errorCount_ = 0;
  ItemTarget* target_ = nullptr;
  Int64 targetIndex_ = -1;
  Int64 currentIndex_ = -1;
  bool targetCompleted_ = false;
  Int32 targetResult_ = -1;
  bool passwordAsked_ = false;
  DecodedItemSink* sink_ = nullptr;
};

}  // namespace engine
