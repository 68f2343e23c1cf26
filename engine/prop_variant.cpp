/*
 * Converts between the engine's tagged values and the module's own types. The static setters zero
 * a caller's value and then fill in tag and payload, freeing nothing, so a string already held
 * there would be lost. The readers check the tag before touching the payload and treat an empty
 * value as absent rather than as an error. A received value owns its string until it is cleared.
 */
#include "engine/prop_variant.h"

#include <cstring>
#include <stdexcept>

#include "engine/engine_text.h"
#include "platform/engine_string.h"

namespace engine {

void PropValue::Zero() { std::memset(&value_, 0, sizeof value_); }

void PropValue::Clear() {
  // Only the string tag carries memory to free here; zeroing afterwards makes a second Clear
  // harmless.
  if (value_.vt == VT_BSTR) platform::FreeEngineString(value_.bstrVal);
  Zero();
}

void PropValue::SetBool(PROPVARIANT* out, bool value) {
  std::memset(out, 0, sizeof *out);
  out->vt = VT_BOOL;
  // True is all sixteen bits set (-1), the VARIANT_BOOL convention.
  out->boolVal = value ? static_cast<std::int16_t>(-1) : 0;
}

void PropValue::SetUInt32(PROPVARIANT* out, std::uint32_t value) {
  std::memset(out, 0, sizeof *out);
  out->vt = VT_UI4;
  out->ulVal = value;
}

void PropValue::SetUInt64(PROPVARIANT* out, std::uint64_t value) {
  std::memset(out, 0, sizeof *out);
  out->vt = VT_UI8;
  out->uhVal = value;
}

void PropValue::SetFileTime(PROPVARIANT* out, std::uint64_t fileTime) {
  std::memset(out, 0, sizeof *out);
  out->vt = VT_FILETIME;
  // The cast keeps the low half: 0x0000000500000007 gives low 7, high 5.
  out->filetime.low = static_cast<std::uint32_t>(fileTime);
  out->filetime.high = static_cast<std::uint32_t>(fileTime >> 32);
}

HRESULT PropValue::SetText(PROPVARIANT* out, std::u16string_view text) {
  std::memset(out, 0, sizeof *out);
  BSTR s = AllocEngineString(text);
  // The tag is still VT_EMPTY here, so a failed allocation never leaves a string tag with a null
  // pointer.
  if (s == nullptr) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = s;
  return S_OK;
}

std::optional<std::uint64_t> ReadUnsigned(const PropValue& value) {
  const PROPVARIANT& v = value.raw();
  switch (v.vt) {
    case VT_EMPTY: return std::nullopt;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UI8: return v.uhVal;
    default: throw std::runtime_error("unexpected type of a number property");
  }
}

HRESULT ReadText(const PropValue& value, std::u16string* text) {
  if (value.type() == VT_EMPTY) {
    text->clear();
    return S_OK;
  }
  if (value.type() != VT_BSTR) return E_FAIL;
  // The view built from this pointer ends at the first zero character.
  const BSTR s = value.raw().bstrVal;
  *text = s == nullptr ? std::u16string() : FromEngineText(std::wstring_view(s));
  return S_OK;
}

HRESULT ReadBool(const PropValue& value, bool* flag) {
  if (value.type() == VT_EMPTY) {
    *flag = false;
    return S_OK;
  }
  if (value.type() != VT_BOOL) return E_FAIL;
  *flag = value.raw().boolVal != 0;
  return S_OK;
}

std::vector<std::uint8_t> BinaryBytes(const PropValue& value) {
  if (value.type() != VT_BSTR || value.raw().bstrVal == nullptr) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.raw().bstrVal);
  // The stored length is used because binary data may contain zero bytes.
  return std::vector<std::uint8_t>(bytes, bytes + platform::EngineStringByteLength(value.raw().bstrVal));
}

}  // namespace engine
