// An engine module whose second method has an encoder identity of the wrong
// type: reading it fails, which stops the loading, but the first method
// stays in the table.
#include "tests/fakes/fake_engine.h"

using namespace fake;

FAKE_EXPORT HRESULT TAVU_STDCALL CreateObject(const GUID*, const GUID*, void** object) {
  *object = nullptr;
  return static_cast<HRESULT>(0x80040111);
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetNumberOfMethods(UInt32* count) {
  *count = 3;
  return S_OK;
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetMethodProperty(UInt32 index, PROPID id, PROPVARIANT* value) {
  if (id == kMethodEncoder && index == 1) return SetUInt32(value, 1);
  if (id == kMethodDecoder) return SetClassId(value, FakeClassId(6, static_cast<std::uint8_t>(index)));
  Clear(value);
  return S_OK;
}
