// The module that holds this code: the plug-in inside a host, or the program
// when the code is linked into one. Its handle owns the dialog templates and
// is what a thread keeps loaded. The loader's count is not changed.
#pragma once

#include <windows.h>

namespace platform::win32 {

inline HMODULE ThisModule() {
  HMODULE self = nullptr;
  ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &self);
  return self;
}

}  // namespace platform::win32
