// An engine module with coders only:
//   method 0: decoder and encoder;
//   method 1: decoder only (its encoder identity is empty).
// Property 0 (the name) answers "m0"/"m1", so that a pass-through can be seen.
// CreateObject hands out a record of what it was asked for.
#include "tests/fakes/fake_engine.h"

using namespace fake;

namespace {
CreatedRecord lastCreated;
}

FAKE_EXPORT HRESULT TAVU_STDCALL CreateObject(const GUID* classId, const GUID* iid, void** object) {
  lastCreated = CreatedRecord{*classId, *iid};
  *object = &lastCreated;
  return S_OK;
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetNumberOfMethods(UInt32* count) {
  *count = 2;
  return S_OK;
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetMethodProperty(UInt32 index, PROPID id, PROPVARIANT* value) {
  if (index > 1) return E_INVALIDARG;
  switch (id) {
    case 0: return SetText(value, index == 0 ? L"m0" : L"m1");
    case kMethodDecoder: return SetClassId(value, FakeClassId(5, static_cast<std::uint8_t>(0x10 + index)));
    case kMethodEncoder:
      if (index == 0) return SetClassId(value, FakeClassId(5, 0x20));
      Clear(value);
      return S_OK;
    default: Clear(value); return S_OK;
  }
}
