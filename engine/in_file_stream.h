// The archive file as the engine reads it: a read-only, seekable stream
// that also tells its size.
#pragma once

#include <string>

#include "engine/com.h"
#include "platform/files.h"

namespace engine {

class CInFileStream final : public IInStream, public IStreamGetSize {
  TAVU_REFCOUNTED_SHARED
 public:
  // 0 on success, else the system's error code. The file's identity is
  // taken at once.
  std::uint32_t Open(const std::u16string& path);
  // Which file was opened.
  const platform::FileIdentity& identity() const { return identity_; }

  // Between requests the file is closed, so that nothing stands in the way
  // of the user renaming, deleting or rewriting it; the position is kept.
  void LetGo();
  // Opens `path` again for a request: true when it is the file let go of,
  // unchanged (the same identity), at the position it had.
  bool TakeBack(const std::u16string& path);

  HRESULT TAVU_STDCALL QueryInterface(const GUID& iid, void** object) noexcept override;
  HRESULT TAVU_STDCALL Read(void* data, UInt32 size, UInt32* processed) noexcept override;
  HRESULT TAVU_STDCALL Seek(Int64 offset, UInt32 origin, UInt64* newPosition) noexcept override;
  HRESULT TAVU_STDCALL GetSize(UInt64* size) noexcept override;

 private:
  ~CInFileStream() = default;
  platform::ReadOnlyFile file_;
  platform::FileIdentity identity_;
  UInt64 position_ = 0;  // while let go
};

// A file the engine reads for an archive (the archive's file or one of its
// volumes), with the path it was opened by.
struct ArchiveFile {
  std::u16string path;
  ComPtr<CInFileStream> stream;
};

// A system error code as the engine expects a failure: the code itself, or
// E_FAIL when the system gave none.
inline HRESULT SystemFailure(std::uint32_t error) { return error == 0 ? E_FAIL : static_cast<HRESULT>(error); }

}  // namespace engine
