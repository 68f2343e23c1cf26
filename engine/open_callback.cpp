#include "engine/open_callback.h"

#include "engine/com_boundary.h"
#include "engine/engine_text.h"
#include "engine/in_file_stream.h"
#include "engine/password_prompt.h"
#include "engine/prop_variant.h"
#include "platform/engine_string.h"

namespace engine {

bool COpenCallbackImp2::SetArchivePath(const std::u16string& folderPrefix, const std::u16string& fileName) {
  folderPrefix_ = folderPrefix;
  haveArchivePath_ = true;
  return platform::QueryFileStatus(folderPrefix + fileName, &file_);
}

HRESULT TAVU_STDCALL COpenCallbackImp2::QueryInterface(const GUID& iid, void** object) noexcept {
  if (iid == IID_IUnknown || (iid == IID_IArchiveOpenVolumeCallback && haveArchivePath_))
    return Offer(static_cast<IArchiveOpenVolumeCallback*>(this), object);
  if (iid == IID_ICryptoGetTextPassword) return Offer(static_cast<ICryptoGetTextPassword*>(this), object);
  return Offer(nullptr, object);
}

HRESULT TAVU_STDCALL COpenCallbackImp2::SetTotal(const UInt64*, const UInt64*) noexcept { return S_OK; }
HRESULT TAVU_STDCALL COpenCallbackImp2::SetCompleted(const UInt64*, const UInt64*) noexcept { return S_OK; }

HRESULT TAVU_STDCALL COpenCallbackImp2::GetProperty(PROPID propId, PROPVARIANT* value) noexcept {
  std::memset(value, 0, sizeof *value);
  const HRESULT result = Guarded([&] {
    switch (propId) {
      case kpidName: return PropValue::SetText(value, file_.name);
      case kpidIsDir: PropValue::SetBool(value, file_.isDirectory()); break;
      case kpidSize: PropValue::SetUInt64(value, file_.size); break;
      case kpidAttrib: PropValue::SetUInt32(value, file_.attributes); break;
      case kpidCTime: PropValue::SetFileTime(value, file_.creationTime); break;
      case kpidATime: PropValue::SetFileTime(value, file_.lastAccessTime); break;
      case kpidMTime: PropValue::SetFileTime(value, file_.lastWriteTime); break;
      default: break;  // anything else is absent: VT_EMPTY
    }
    return S_OK;
  });
  // A value that could not be made is absent, not half made.
  if (result < 0) std::memset(value, 0, sizeof *value);
  return result;
}

// The engine names the volume; it is always looked for in the archive's folder.
HRESULT TAVU_STDCALL COpenCallbackImp2::GetStream(const wchar_t* name, IInStream** stream) noexcept {
  *stream = nullptr;
  return Guarded([&] {
    const std::u16string path = folderPrefix_ + FromEngineText(name == nullptr ? L"" : name);
    if (!platform::QueryFileStatus(path, &file_) || file_.isDirectory()) return S_FALSE;
    ComPtr<CInFileStream> volume(new CInFileStream);
    const std::uint32_t error = volume->Open(path);
    if (error != 0) return SystemFailure(error);
    volumes_.push_back(ArchiveFile{path, volume});
    *stream = volume.Detach();
    return S_OK;
  });
}

// Always S_OK, as the engine expects; a password that cannot be had (the
// question failed or memory ran out) goes to the engine as empty text, which
// fails the open like a wrong one.
HRESULT TAVU_STDCALL COpenCallbackImp2::CryptoGetTextPassword(BSTR* password) noexcept {
  *password = nullptr;
  passwordAsked_ = true;
  Guarded([&] {
    *password = AllocEngineString(prompt_.GetPassword(true));
    return S_OK;
  });
  if (*password == nullptr) *password = platform::AllocEngineString(L"", 0);
  return S_OK;
}

}  // namespace engine
