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

// True on the Windows targets, false on Linux. Code outside platform/
// that must differ uses this constant with `if constexpr`, never #ifdef.
inline constexpr bool kTargetWindows = TAVU_TARGET_WINDOWS != 0;

#if defined(_WIN32)
// The system headers' own type (a 32-bit long), so that code which needs
// <windows.h> can see both.
using HRESULT = long;
#else
using HRESULT = std::int32_t;
#endif

// The host contract's pointer-sized numbers (the hosts' LONG_PTR and
// ULONG_PTR): every length, position and callback datum of the exports and
// the position, sizes and time of a record. 32 bits for a 32-bit Windows
// host, 64 for an x64 one. The Linux contract keeps the 32-bit form its
// hosts and records were made with.
#if defined(_WIN32)
using HostLong = std::intptr_t;
using HostULong = std::uintptr_t;
#else
using HostLong = std::int32_t;
using HostULong = std::uint32_t;
#endif

// The module's own file name, which the build chooses for the target's hosts
// ("tavu_s.spi", or "tavu_s.sph" for x64 Windows).
#ifndef TAVU_MODULE_FILE_NAME
#define TAVU_MODULE_FILE_NAME "tavu_s.spi"
#endif
inline constexpr char kModuleFileName[] = TAVU_MODULE_FILE_NAME;
