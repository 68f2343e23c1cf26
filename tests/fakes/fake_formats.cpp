// An engine module with three formats:
//   0 "alpha": plain;
//   1 "broken": its class identity comes as a number, so it is left out;
//   2 "sixbyte": a 6-byte start signature, paired extensions, update and
//     keep-name support.
#include "tests/fakes/fake_engine.h"

using namespace fake;

namespace {
const unsigned char kSignature[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
}

FAKE_EXPORT HRESULT TAVU_STDCALL CreateObject(const GUID*, const GUID*, void** object) {
  *object = nullptr;
  return static_cast<HRESULT>(0x80040111);
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetNumberOfFormats(UInt32* count) {
  *count = 3;
  return S_OK;
}

FAKE_EXPORT HRESULT TAVU_STDCALL GetHandlerProperty2(UInt32 index, PROPID id, PROPVARIANT* value) {
  Clear(value);
  switch (index) {
    case 0:
      if (id == kFormatName) return SetText(value, L"alpha");
      if (id == kFormatClassId) return SetClassId(value, FakeClassId(4, 0));
      if (id == kFormatExtension) return SetText(value, L"alp");
      return S_OK;
    case 1:
      if (id == kFormatName) return SetText(value, L"broken");
      if (id == kFormatClassId) return SetUInt32(value, 7);
      return S_OK;
    case 2:
      switch (id) {
        case kFormatName: return SetText(value, L"sixbyte");
        case kFormatClassId: return SetClassId(value, FakeClassId(4, 2));
        case kFormatExtension: return SetText(value, L"tar  tgz tpz");
        case kFormatAddExtension: return SetText(value, L"* .tar .tar .extra");
        case kFormatUpdate: return SetBool(value, true);
        case kFormatKeepName: return SetBool(value, true);
        case kFormatSignature: return SetBytes(value, kSignature, sizeof kSignature);
        default: return S_OK;
      }
    default:
      return E_INVALIDARG;
  }
}
