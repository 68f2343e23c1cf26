// The engine's extract callback for a whole-archive extraction: a
// CCallbackStream for every listed item, the caller's stop request turned
// into the engine's abort, password requests answered by the password
// prompt, and the items that end with an error counted.
#pragma once

#include <cstdint>
#include <map>

#include "engine/com.h"
#include "engine/password_prompt.h"
#include "plugin/host_types.h"

namespace plugin {

using RecordMap = std::map<std::uint32_t, fileInfoW>;

class CSolidArchiveExtractCallbackImp final : public engine::IArchiveExtractCallback,
                                              public engine::ICryptoGetTextPassword {
  TAVU_REFCOUNTED
 public:
  // `records` (item index -> record) outlives the extraction.
  CSolidArchiveExtractCallbackImp(SolidDataCallback callback, const RecordMap& records,
                                  engine::PasswordPrompt& prompt)
      : callback_(callback), records_(records), prompt_(prompt) {}

  std::uint64_t errorCount() const { return errorCount_; }
  // Listed items that the engine finished without an error.
  std::uint64_t completedCount() const { return completedCount_; }
  bool stopped() const { return stop_; }
  // An item failed in a way a wrong password would cause, in a pass that
  // used a password: the password is not to be trusted for the next pass.
  bool passwordMayBeWrong() const { return passwordMayBeWrong_; }
  // The caller asked to stop: no further item gets a stream.
  void RequestStop() { stop_ = true; }

  HRESULT TAVU_STDCALL QueryInterface(const engine::GUID& iid, void** object) noexcept override;
  HRESULT TAVU_STDCALL SetTotal(engine::UInt64 total) noexcept override;
  HRESULT TAVU_STDCALL SetCompleted(const engine::UInt64* completed) noexcept override;
  HRESULT TAVU_STDCALL GetStream(engine::UInt32 index, engine::ISequentialOutStream** stream,
                                 engine::Int32 askExtractMode) noexcept override;
  HRESULT TAVU_STDCALL PrepareOperation(engine::Int32 askExtractMode) noexcept override;
  HRESULT TAVU_STDCALL SetOperationResult(engine::Int32 result) noexcept override;
  HRESULT TAVU_STDCALL CryptoGetTextPassword(engine::BSTR* password) noexcept override;

 private:
  ~CSolidArchiveExtractCallbackImp() = default;

  std::uint64_t errorCount_ = 0;
  std::uint64_t completedCount_ = 0;
  SolidDataCallback callback_;
  bool stop_ = false;
  bool currentListed_ = false;
  bool passwordAsked_ = false;
  bool passwordMayBeWrong_ = false;
  const RecordMap& records_;
  engine::PasswordPrompt& prompt_;
};

}  // namespace plugin
