// An engine module whose four archive handlers behave as a test script says,
// so that the open loop's reactions to each answer can be watched.
//
// Formats "f0" to "f3" with the extension of the same name ("f2" also has
// "f2x" with the additional extension ".inner"). FakeSetScript gives one
// letter per format:
//   'd' Open declines (S_FALSE)   'k' Open claims the stream (S_OK)
//   'e' Open fails (E_FAIL)       'a' Open answers E_ABORT
//   'n' CreateObject gives no object
//   'c' CreateObject fails (E_OUTOFMEMORY)
//   's' SetCompressCodecsInfo fails (E_NOTIMPL)
// FakeOpenLog lists, in call order, the digit of each format whose Open ran,
// followed by '!' when the stream was not at its start then. FakeLiveObjects
// counts handler objects not yet released.
#include <string>

#include "tests/fakes/fake_engine.h"

using namespace fake;

namespace {

constexpr std::uint8_t kModuleTag = 7;
constexpr UInt32 kFormatCount = 4;

std::string script = "dddd";
std::string openLog;
int liveObjects = 0;

char ScriptFor(UInt32 index) { return index < script.size() ? script[index] : 'd'; }

class FakeArchive final : public IInArchive, public ISetCompressCodecsInfo {
 public:
  explicit FakeArchive(UInt32 index) : index_(index) { ++liveObjects; }

  HRESULT TAVU_STDCALL QueryInterface(const GUID& iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IInArchive) {
      *object = static_cast<IInArchive*>(this);
    } else if (iid == IID_ISetCompressCodecsInfo) {
      *object = static_cast<ISetCompressCodecsInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    ++refCount_;
    return S_OK;
  }
  std::uint32_t TAVU_STDCALL AddRef() override { return ++refCount_; }
  std::uint32_t TAVU_STDCALL Release() override {
    const std::uint32_t left = --refCount_;
    if (left == 0) {
      --liveObjects;
      delete this;
    }
    return left;
  }

  HRESULT TAVU_STDCALL SetCompressCodecsInfo(ICompressCodecsInfo* info) override {
    if (info == nullptr) return E_INVALIDARG;
    return ScriptFor(index_) == 's' ? E_NOTIMPL : S_OK;
  }

  HRESULT TAVU_STDCALL Open(IInStream* stream, const UInt64*, IArchiveOpenCallback*) override {
    openLog += static_cast<char>('0' + index_);
    UInt64 position = 0;
    if (stream->Seek(0, 1, &position) != S_OK || position != 0) openLog += '!';
    // Move on, so that the next handler finds the stream rewound only if the
    // caller rewinds it.
    unsigned char scratch[16];
    UInt32 got = 0;
    stream->Read(scratch, sizeof scratch, &got);
    switch (ScriptFor(index_)) {
      case 'k': return S_OK;
      case 'e': return E_FAIL;
      case 'a': return E_ABORT;
      default: return S_FALSE;
    }
  }
  HRESULT TAVU_STDCALL Close() override { return S_OK; }
  HRESULT TAVU_STDCALL GetNumberOfItems(UInt32* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT TAVU_STDCALL GetProperty(UInt32, PROPID, PROPVARIANT* value) override {
    Clear(value);
    return S_OK;
  }
  HRESULT TAVU_STDCALL Extract(const UInt32*, UInt32, Int32, IArchiveExtractCallback*) override { return E_NOTIMPL; }
  HRESULT TAVU_STDCALL GetArchiveProperty(PROPID, PROPVARIANT* value) override {
    Clear(value);
    return S_OK;
  }
  HRESULT TAVU_STDCALL GetNumberOfProperties(UInt32* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT TAVU_STDCALL GetPropertyInfo(UInt32, BSTR*, PROPID*, std::uint16_t*) override { return E_NOTIMPL; }
  HRESULT TAVU_STDCALL GetNumberOfArchiveProperties(UInt32* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT TAVU_STDCALL GetArchivePropertyInfo(UInt32, BSTR*, PROPID*, std::uint16_t*) override { return E_NOTIMPL; }

 private:
  ~FakeArchive() = default;
  UInt32 index_;
  std::uint32_t refCount_ = 0;
};

}  // namespace

FAKE_EXPORT void FakeSetScript(const char* text) {
  script = text;
  openLog.clear();
}
FAKE_EXPORT const char* FakeOpenLog() { return openLog.c_str(); }
FAKE_EXPORT int FakeLiveObjects() { return liveObjects; }

FAKE_EXPORT HRESULT TAVU_STDCALL CreateObject(const GUID* classId, const GUID* iid, void** object) {
  *object = nullptr;
  if (classId->data4[6] != kModuleTag || classId->data4[7] >= kFormatCount || !(*iid == IID_IInArchive))
    return static_cast<HRESULT>(0x80040111);
  const UInt32 index = classId->data4[7];
  switch (ScriptFor(index)) {
    case 'c': return E_OUTOFMEMORY;
    case 'n': return S_OK;
    default: break;
  }
  auto* archive = new FakeArchive(index);
  archive->AddRef();
  *object = static_cast<IInArchive*>(archive);
  return S_OK;
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetNumberOfFormats(UInt32* count) {
  *count = kFormatCount;
  return S_OK;
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetHandlerProperty2(UInt32 index, PROPID id, PROPVARIANT* value) {
  if (index >= kFormatCount) return E_INVALIDARG;
  const wchar_t* names[kFormatCount] = {L"f0", L"f1", L"f2", L"f3"};
  switch (id) {
    case kFormatName: return SetText(value, names[index]);
    case kFormatClassId: return SetClassId(value, FakeClassId(kModuleTag, static_cast<std::uint8_t>(index)));
    case kFormatExtension: return SetText(value, index == 2 ? L"f2 f2x" : names[index]);
    case kFormatAddExtension: return SetText(value, index == 2 ? L"* .inner" : L"");
    default: Clear(value); return S_OK;
  }
}
