/*
 * Serves the engine's reads, seeks and size queries from a system file that can be closed between
 * requests. Open records the file's identity, LetGo saves the position and closes, and TakeBack
 * reopens the path, accepting it only if the identity still matches. System error codes reach the
 * engine through SystemFailure.
 */
#include "engine/in_file_stream.h"

#include "engine/com_boundary.h"

namespace engine {

namespace {
constexpr UInt32 kMaxReadPerCall = 0x400000;  // 4 MiB per system read
}

std::uint32_t CInFileStream::Open(const std::u16string& path) {
  std::uint32_t error = file_.Open(path);
  if (error == 0) error = file_.Identity(&identity_);
  if (error != 0) file_.Close();
  return error;
}

void CInFileStream::LetGo() {
  if (!file_.isOpen()) return;
  // Moving by 0 from the current place only asks for the position.
  if (file_.Seek(0, 1, &position_) != 0) position_ = 0;
  file_.Close();
}

bool CInFileStream::TakeBack(const std::u16string& path) {
  if (file_.isOpen()) return true;
  // Open overwrites identity_, so the old value is kept for the comparison and put back on a
  // mismatch; a later TakeBack then still compares with the file let go of.
  const platform::FileIdentity before = identity_;
  if (Open(path) != 0) return false;
  if (identity_ != before || file_.Seek(static_cast<std::int64_t>(position_), 0, nullptr) != 0) {
    file_.Close();
    identity_ = before;
    return false;
  }
  return true;
}

HRESULT TAVU_STDCALL CInFileStream::QueryInterface(const GUID& iid, void** object) noexcept {
  if (iid == IID_IUnknown || iid == IID_IInStream || iid == IID_ISequentialInStream)
    return Offer(static_cast<IInStream*>(this), object);
  if (iid == IID_IStreamGetSize) return Offer(static_cast<IStreamGetSize*>(this), object);
  return Offer(nullptr, object);
}

HRESULT TAVU_STDCALL CInFileStream::Read(void* data, UInt32 size, UInt32* processed) noexcept {
  if (processed != nullptr) *processed = 0;
  return Guarded([&] {
    UInt32 got = 0;
    // A larger request is cut short, not refused: of 10 MiB asked, at most 4 MiB come back, and
    // `processed` tells how many bytes did.
    const std::uint32_t error = file_.Read(data, size < kMaxReadPerCall ? size : kMaxReadPerCall, &got);
    if (processed != nullptr) *processed = got;
    return error == 0 ? S_OK : SystemFailure(error);
  });
}

HRESULT TAVU_STDCALL CInFileStream::Seek(Int64 offset, UInt32 origin, UInt64* newPosition) noexcept {
  if (origin > 2) return STG_E_INVALIDFUNCTION;
  return Guarded([&] {
    const std::uint32_t error = file_.Seek(offset, origin, newPosition);
    return error == 0 ? S_OK : SystemFailure(error);
  });
}

HRESULT TAVU_STDCALL CInFileStream::GetSize(UInt64* size) noexcept {
  return Guarded([&] {
    const std::uint32_t error = file_.Size(size);
    return error == 0 ? S_OK : SystemFailure(error);
  });
}

}  // namespace engine
