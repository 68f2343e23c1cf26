// The exception barrier around every export: whatever the module's code
// throws stops here and becomes the export's failure value.
#pragma once

#include <exception>

namespace platform {

// Classifies the exception being handled and discards it; nothing is shown,
// logged or stored. Must be called from inside a catch block.
void ApiExceptionSink(const char* label) noexcept;

template <class Result, class Body>
Result Guarded(const char* label, Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    ApiExceptionSink(label);
    return failure;
  }
}

}  // namespace platform
