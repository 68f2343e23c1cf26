#include "engine/in_memory_stream.h"

#include <cstring>

#include "engine/stream_position.h"

namespace engine {

CInMemoryStream::CInMemoryStream(const void* image, std::size_t length) noexcept
    : image_(static_cast<const std::uint8_t*>(image)), length_(image == nullptr ? 0 : length) {}

void CInMemoryStream::Forget() noexcept {
  image_ = nullptr;
  length_ = 0;
  position_ = 0;
}

HRESULT TAVU_STDCALL CInMemoryStream::QueryInterface(const GUID& iid, void** object) noexcept {
  if (iid == IID_IUnknown || iid == IID_IInStream || iid == IID_ISequentialInStream)
    return Offer(static_cast<IInStream*>(this), object);
  if (iid == IID_IStreamGetSize) return Offer(static_cast<IStreamGetSize*>(this), object);
  return Offer(nullptr, object);
}

// Copies only what lies between the position and the end: nothing at or past
// length_ is ever touched, wherever Seek has put the position.
HRESULT TAVU_STDCALL CInMemoryStream::Read(void* data, UInt32 size, UInt32* processed) noexcept {
  const UInt64 left = position_ < length_ ? length_ - position_ : 0;
  const UInt32 n = size < left ? size : static_cast<UInt32>(left);
  if (n != 0) std::memcpy(data, image_ + position_, n);
  position_ += n;
  if (processed != nullptr) *processed = n;
  return S_OK;
}

HRESULT TAVU_STDCALL CInMemoryStream::Seek(Int64 offset, UInt32 origin, UInt64* newPosition) noexcept {
  UInt64 target = 0;
  const HRESULT result = SeekTarget(offset, origin, position_, length_, &target);
  if (result != S_OK) return result;
  position_ = target;
  if (newPosition != nullptr) *newPosition = target;
  return S_OK;
}

HRESULT TAVU_STDCALL CInMemoryStream::GetSize(UInt64* size) noexcept {
  if (size == nullptr) return E_INVALIDARG;
  *size = length_;
  return S_OK;
}

}  // namespace engine
