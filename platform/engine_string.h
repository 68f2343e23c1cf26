// The engine's counted strings (BSTR): a pointer to wchar_t text preceded by
// a 32-bit byte length. They cross the engine boundary both ways, so they are
// allocated and freed exactly as the engine does it on each target.
#pragma once

#include <cstdint>

namespace platform {

// A new string of `length` characters copied from `text` (which may be null
// for an uninitialised string), terminated; null when out of memory.
wchar_t* AllocEngineString(const wchar_t* text, std::uint32_t length);

// Frees a string from the engine or from AllocEngineString; null is ignored.
void FreeEngineString(wchar_t* text);

// The byte length stored before the text (0 for null).
std::uint32_t EngineStringByteLength(const wchar_t* text);

}  // namespace platform
