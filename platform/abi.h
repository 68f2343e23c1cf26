// Binary conventions shared by the host contract and the engine interface:
// calling convention, export marking and the engine's plain result type.
// The only place that knows which target is being built, together with the
// two platform backends.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define TAVU_STDCALL __stdcall
#define TAVU_EXPORT extern "C"  // names and ordinals come from exports.def
#define TAVU_TARGET_WINDOWS 1
#else
#define TAVU_STDCALL
#define TAVU_EXPORT extern "C" __attribute__((visibility("default")))
#define TAVU_TARGET_WINDOWS 0
#endif

// True on the 32-bit Windows target, false on Linux. Code outside platform/
// that must differ uses this constant with `if constexpr`, never #ifdef.
inline constexpr bool kTargetWindows = TAVU_TARGET_WINDOWS != 0;

#if defined(_WIN32)
// The system headers' own type (a 32-bit long), so that code which needs
// <windows.h> can see both.
using HRESULT = long;
#else
using HRESULT = std::int32_t;
#endif
