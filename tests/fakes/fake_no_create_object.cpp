// An engine module that offers a format and a method but cannot create
// anything: without CreateObject it is not used at all.
#include "tests/fakes/fake_engine.h"

using namespace fake;

FAKE_EXPORT HRESULT TAVU_STDCALL GetNumberOfFormats(UInt32* count) {
  *count = 1;
  return S_OK;
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetHandlerProperty2(UInt32, PROPID id, PROPVARIANT* value) {
  switch (id) {
    case kFormatName: return SetText(value, L"uncreatable");
    case kFormatClassId: return SetClassId(value, FakeClassId(3, 0));
    default: Clear(value); return S_OK;
  }
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetMethodProperty(UInt32, PROPID id, PROPVARIANT* value) {
  if (id == kMethodDecoder) return SetClassId(value, FakeClassId(3, 1));
  Clear(value);
  return S_OK;
}
