// An engine module with GetHandlerProperty2 but no GetNumberOfFormats: it
// offers one format, index 0. Any other index is an error, which would stop
// the loading.
#include "tests/fakes/fake_engine.h"

using namespace fake;

FAKE_EXPORT HRESULT TAVU_STDCALL CreateObject(const GUID*, const GUID*, void** object) {
  *object = nullptr;
  return static_cast<HRESULT>(0x80040111);
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetHandlerProperty2(UInt32 index, PROPID id, PROPVARIANT* value) {
  if (index != 0) return E_INVALIDARG;
  switch (id) {
    case kFormatName: return SetText(value, L"first");
    case kFormatClassId: return SetClassId(value, FakeClassId(2, 0));
    case kFormatExtension: return SetText(value, L"fst");
    default: Clear(value); return S_OK;
  }
}
