// An engine module with the old single-format export only. It also claims
// five formats, which must not matter without GetHandlerProperty2.
#include "tests/fakes/fake_engine.h"

using namespace fake;

FAKE_EXPORT HRESULT TAVU_STDCALL CreateObject(const GUID*, const GUID*, void** object) {
  *object = nullptr;
  return static_cast<HRESULT>(0x80040111);
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetNumberOfFormats(UInt32* count) {
  *count = 5;
  return S_OK;
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetHandlerProperty(PROPID id, PROPVARIANT* value) {
  switch (id) {
    case kFormatName: return SetText(value, L"solo");
    case kFormatClassId: return SetClassId(value, FakeClassId(1, 0));
    case kFormatExtension: return SetText(value, L"solo");
    default: Clear(value); return S_OK;
  }
}
