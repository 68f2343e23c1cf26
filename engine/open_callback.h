// What the engine may ask while it opens an archive: progress (ignored), the
// properties and sibling volumes of the archive file, and the password.
#pragma once

#include <string>
#include <vector>

#include "engine/com.h"
#include "engine/in_file_stream.h"
#include "engine/password_prompt.h"
#include "platform/files.h"

namespace engine {

class COpenCallbackImp2 final : public IArchiveOpenCallback,
                                public IArchiveOpenVolumeCallback,
                                public ICryptoGetTextPassword {
  TAVU_REFCOUNTED
 public:
  // Every password the engine asks for is the prompt's.
  explicit COpenCallbackImp2(PasswordPrompt& prompt) : prompt_(prompt) {}

  // Stores the folder (ending with the separator) and reads the status of
  // folder + name; false when that file is not found. Without it (an image
  // in memory) there is no file to describe and no folder to find volumes
  // in, and the engine is not offered the volume interface.
  bool SetArchivePath(const std::u16string& folderPrefix, const std::u16string& fileName);

  HRESULT TAVU_STDCALL QueryInterface(const GUID& iid, void** object) noexcept override;
  // IArchiveOpenCallback
  HRESULT TAVU_STDCALL SetTotal(const UInt64* files, const UInt64* bytes) noexcept override;
  HRESULT TAVU_STDCALL SetCompleted(const UInt64* files, const UInt64* bytes) noexcept override;
  // IArchiveOpenVolumeCallback
  HRESULT TAVU_STDCALL GetProperty(PROPID propId, PROPVARIANT* value) noexcept override;
  HRESULT TAVU_STDCALL GetStream(const wchar_t* name, IInStream** stream) noexcept override;
  // ICryptoGetTextPassword
  HRESULT TAVU_STDCALL CryptoGetTextPassword(BSTR* password) noexcept override;

  // Whether the engine asked for the password since the last StartAttempt:
  // only an attempt that used a password is worth another try.
  void StartAttempt() {
    passwordAsked_ = false;
    volumes_.clear();
  }
  bool passwordAsked() const { return passwordAsked_; }
  // The volumes the engine opened during the last attempt.
  const std::vector<ArchiveFile>& volumes() const { return volumes_; }

 private:
  ~COpenCallbackImp2() = default;
  PasswordPrompt& prompt_;
  std::u16string folderPrefix_;
  bool haveArchivePath_ = false;
  bool passwordAsked_ = false;
  platform::FileStatus file_;
  std::vector<ArchiveFile> volumes_;
};

}  // namespace engine
