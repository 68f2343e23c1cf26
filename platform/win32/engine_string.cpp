#include "platform/engine_string.h"

#include <windows.h>
#include <oleauto.h>

namespace platform {

// The engine allocates and frees its strings with the system's automation
// functions, so the plug-in uses the very same ones.
static_assert(sizeof(wchar_t) == sizeof(OLECHAR), "engine text is UTF-16 on Windows");

wchar_t* AllocEngineString(const wchar_t* text, std::uint32_t length) {
  return ::SysAllocStringLen(text, static_cast<UINT>(length));
}

void FreeEngineString(wchar_t* text) {
  if (text != nullptr) ::SysFreeString(text);
}

std::uint32_t EngineStringByteLength(const wchar_t* text) {
  return text == nullptr ? 0 : static_cast<std::uint32_t>(::SysStringByteLen(const_cast<BSTR>(text)));
}

}  // namespace platform
