// An engine module whose archive handlers behave as a test script says, so
// that the open loop's reactions to each answer can be watched.
//
// The formats are "f0" to "f3" with the extension of the same name ("f2" also
// has "f2x" with the additional extension ".inner"), unless FakeSetFormats,
// called before the module's formats are read, gives another table: rows
// separated by ';', each "name,extensions,additional extensions,signature in
// hex" (empty fields allowed, at most 8 rows). FakeSetScript gives one letter
// per format:
//   'd' Open declines (S_FALSE)   'k' Open claims the stream (S_OK)
//   'e' Open fails (E_FAIL)       'a' Open answers E_ABORT
//   'n' CreateObject gives no object
//   'c' CreateObject fails (E_OUTOFMEMORY)
//   's' SetCompressCodecsInfo fails (E_NOTIMPL)
// FakeOpenLog lists, in call order, the digit of each format whose Open ran,
// followed by '!' when the stream was not at its start then. FakeLiveObjects
// counts handler objects not yet released.
#include <string>
#include <vector>

#include "tests/fakes/fake_engine.h"

using namespace fake;

namespace {

constexpr std::uint8_t kModuleTag = 7;
constexpr std::size_t kMaxFormats = 8;

struct Format {
  std::wstring name, extensions, additional;
  std::string signature;  // raw bytes
};

std::vector<Format> formats = {
    {L"f0", L"f0", L"", ""}, {L"f1", L"f1", L"", ""}, {L"f2", L"f2 f2x", L"* .inner", ""}, {L"f3", L"f3", L"", ""}};

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (c == at) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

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

FAKE_EXPORT void FakeSetFormats(const char* table) {
  formats.clear();
  for (const std::string& row : Split(table, ';')) {
    if (formats.size() == kMaxFormats) break;
    std::vector<std::string> fields = Split(row, ',');
    fields.resize(4);
    formats.push_back({Wide(fields[0]), Wide(fields[1]), Wide(fields[2]), FromHex(fields[3])});
  }
}

FAKE_EXPORT void FakeSetScript(const char* text) {
  script = text;
  openLog.clear();
}
FAKE_EXPORT const char* FakeOpenLog() { return openLog.c_str(); }
FAKE_EXPORT int FakeLiveObjects() { return liveObjects; }

FAKE_EXPORT HRESULT TAVU_STDCALL CreateObject(const GUID* classId, const GUID* iid, void** object) {
  *object = nullptr;
  if (classId->data4[6] != kModuleTag || classId->data4[7] >= formats.size() || !(*iid == IID_IInArchive))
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
  *count = static_cast<UInt32>(formats.size());
  return S_OK;
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetHandlerProperty2(UInt32 index, PROPID id, PROPVARIANT* value) {
  if (index >= formats.size()) return E_INVALIDARG;
  const Format& format = formats[index];
  switch (id) {
    case kFormatName: return SetText(value, format.name.c_str());
    case kFormatClassId: return SetClassId(value, FakeClassId(kModuleTag, static_cast<std::uint8_t>(index)));
    case kFormatExtension: return SetText(value, format.extensions.c_str());
    case kFormatAddExtension: return SetText(value, format.additional.c_str());
    case kFormatSignature:
      if (format.signature.empty()) break;
      return SetBytes(value, format.signature.data(), static_cast<std::uint32_t>(format.signature.size()));
    default: break;
  }
  Clear(value);
  return S_OK;
}
