// The one rule for every method the engine calls on an object of ours (the
// streams, the open and extract callbacks, the codec table, the password
// question): it is noexcept, and a body that can throw runs inside Guarded.
// Bodies that cannot throw (AddRef, Release, QueryInterface, the progress
// calls) are only marked noexcept.
//
// Why: the engine is another module, built by another compiler (7z.dll by
// MSVC, 7z.so by the distribution's build), and its frames lie between our
// method and whoever would catch. Where the two sides' unwinding does not
// match (a MinGW exception meeting MSVC frames) the process ends on the
// spot, taking the host with it; where it does, the exception runs through
// engine code that expects every call to return, and leaves its objects
// half changed. The engine understands result codes only, so that is all it
// gets. noexcept makes an exception that a body would let through end the
// process here, at once, rather than somewhere inside the engine; Guarded
// makes sure no body lets one through.
#pragma once

#include <new>

#include "engine/engine_abi.h"

namespace engine {

// Runs `body` (which returns the method's result) and turns whatever it
// throws into the engine's failure result: E_OUTOFMEMORY for memory that
// could not be had, else `otherwise` (E_FAIL unless the method documents
// another failure).
template <class Body>
HRESULT Guarded(Body&& body, HRESULT otherwise = E_FAIL) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return otherwise;
  }
}

}  // namespace engine
