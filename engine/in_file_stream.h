// The archive file as the engine reads it: a read-only, seekable stream
// that also tells its size.
#pragma once

#include <string>

#include "engine/com.h"
#include "platform/files.h"

namespace engine {

class CInFileStream final : public IInStream, public IStreamGetSize {
  TAVU_REFCOUNTED
 public:
  // 0 on success, else the system's error code.
  std::uint32_t Open(const std::u16string& path) { return file_.Open(path); }
  // Which file was opened (0 on success).
  std::uint32_t Identity(platform::FileIdentity* identity) { return file_.Identity(identity); }

  HRESULT TAVU_STDCALL QueryInterface(const GUID& iid, void** object) override;
  HRESULT TAVU_STDCALL Read(void* data, UInt32 size, UInt32* processed) override;
  HRESULT TAVU_STDCALL Seek(Int64 offset, UInt32 origin, UInt64* newPosition) override;
  HRESULT TAVU_STDCALL GetSize(UInt64* size) override;

 private:
  ~CInFileStream() = default;
  platform::ReadOnlyFile file_;
};

// A system error code as the engine expects a failure: the code itself, or
// E_FAIL when the system gave none.
inline HRESULT SystemFailure(std::uint32_t error) { return error == 0 ? E_FAIL : static_cast<HRESULT>(error); }

}  // namespace engine
