// The one rule for every method the engine calls on an object of ours (the
// streams, the open and extract callbacks, the codec table, the password
// question): it is noexcept, and a body that can throw runs inside Guarded.
//
// Why: the engine is another module, built by another compiler (7z.dll by
// MSVC, 7z.so by the distribution's own build) with unwinding tables and
// runtime of its own. An exception leaving our method would have to unwind
// through the engine's frames, which it cannot do: on one target the
// process ends on the spot, taking the host with it, on the other it skips
// the engine's clean-up and leaves its objects half changed and its locks
// held. The engine only understands result codes, so that is all it gets.
// noexcept makes an exception that a body lets through end the process
// here, at once, rather than inside the engine; Guarded makes sure no body
// lets one through.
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
