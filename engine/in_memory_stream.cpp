#include "engine/in_memory_stream.h"

#include <cstring>
#include <limits>

namespace engine {

namespace {
// A seek before the start fails as the system's own seek does.
constexpr HRESULT kNegativeSeek = static_cast<HRESULT>(0x80070083);
constexpr UInt64 kMaxPosition = static_cast<UInt64>(std::numeric_limits<Int64>::max());
}  // namespace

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

// Both bases are at most kMaxPosition, so the checks below cannot overflow.
HRESULT TAVU_STDCALL CInMemoryStream::Seek(Int64 offset, UInt32 origin, UInt64* newPosition) noexcept {
  UInt64 base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = length_; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  UInt64 target = 0;
  if (offset < 0) {
    const UInt64 back = static_cast<UInt64>(-(offset + 1)) + 1;  // |offset|, also for the most negative value
    if (back > base) return kNegativeSeek;
    target = base - back;
  } else {
    if (static_cast<UInt64>(offset) > kMaxPosition - base) return E_INVALIDARG;
    target = base + static_cast<UInt64>(offset);
  }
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
