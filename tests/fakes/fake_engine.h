// Shared pieces of the small fake engine modules that the loader tests build
// (each tests/fakes/*.cpp becomes one module). They answer the engine's
// exports with just enough to reach one edge case of the loader each.
#pragma once

#include <cstring>
#include <cwchar>

#include "engine/engine_abi.h"
#include "platform/engine_string.h"

// Exports with the engine's calling convention; on Linux default visibility.
#define FAKE_EXPORT TAVU_EXPORT

namespace fake {

using namespace engine;

inline void Clear(PROPVARIANT* value) { std::memset(value, 0, sizeof *value); }

inline HRESULT SetText(PROPVARIANT* value, const wchar_t* text) {
  Clear(value);
  value->vt = VT_BSTR;
  value->bstrVal = platform::AllocEngineString(text, static_cast<std::uint32_t>(std::wcslen(text)));
  return value->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A binary value as the engine sends one: a string whose byte length is the
// value's length, which need not be a whole number of characters.
inline HRESULT SetBytes(PROPVARIANT* value, const void* bytes, std::uint32_t size) {
  Clear(value);
  const std::uint32_t units = (size + sizeof(wchar_t) - 1) / sizeof(wchar_t);
  wchar_t* text = platform::AllocEngineString(nullptr, units);
  if (text == nullptr) return E_OUTOFMEMORY;
  std::memset(text, 0, units * sizeof(wchar_t));
  std::memcpy(text, bytes, size);
  std::memcpy(reinterpret_cast<unsigned char*>(text) - sizeof size, &size, sizeof size);
  value->vt = VT_BSTR;
  value->bstrVal = text;
  return S_OK;
}

inline HRESULT SetBool(PROPVARIANT* value, bool flag) {
  Clear(value);
  value->vt = VT_BOOL;
  value->boolVal = flag ? static_cast<std::int16_t>(-1) : 0;
  return S_OK;
}

inline HRESULT SetUInt32(PROPVARIANT* value, std::uint32_t number) {
  Clear(value);
  value->vt = VT_UI4;
  value->ulVal = number;
  return S_OK;
}

// Class identities of the fakes: {F0F0F0F0-0000-0000-0000-0000000000kk}, with
// the module's tag in byte 14 and a number in byte 15.
inline GUID FakeClassId(std::uint8_t module, std::uint8_t number) {
  return GUID{0xF0F0F0F0, 0, 0, {0, 0, 0, 0, 0, 0, module, number}};
}

inline HRESULT SetClassId(PROPVARIANT* value, const GUID& id) { return SetBytes(value, &id, sizeof id); }

// What a fake CreateObject hands out when the tests only need to see which
// identities it was asked for; nothing ever calls it.
struct CreatedRecord {
  GUID classId;
  GUID iid;
};

}  // namespace fake
