// An archive image that the host holds in memory, as the engine reads it: a
// read-only, seekable stream straight over the host's bytes, never a copy.
// The bytes are the host's only while its call lasts, so the opener calls
// Forget() before the call returns; from then on the stream is empty, even
// for an engine object that still holds a reference to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/com.h"

namespace engine {

class CInMemoryStream final : public IInStream, public IStreamGetSize {
  TAVU_REFCOUNTED
 public:
  // `image` may be null only when `length` is 0; `length` stays below 2^63
  // (a host's length is a 32-bit number).
  CInMemoryStream(const void* image, std::size_t length) noexcept;

  // Drops the pointer to the host's bytes.
  void Forget() noexcept;

  HRESULT TAVU_STDCALL QueryInterface(const GUID& iid, void** object) noexcept override;
  HRESULT TAVU_STDCALL Read(void* data, UInt32 size, UInt32* processed) noexcept override;
  HRESULT TAVU_STDCALL Seek(Int64 offset, UInt32 origin, UInt64* newPosition) noexcept override;
  HRESULT TAVU_STDCALL GetSize(UInt64* size) noexcept override;

 private:
  ~CInMemoryStream() = default;
  const std::uint8_t* image_;
  UInt64 length_;
  // Never negative and never past kMaxPosition; it may stand past the end,
  // as in a file, where a read gives no bytes.
  UInt64 position_ = 0;
};

}  // namespace engine
