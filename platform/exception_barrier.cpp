#include "platform/exception_barrier.h"

#include <stdexcept>
#include <string>

namespace platform {

void ApiExceptionSink(const char* label) noexcept {
  try {
    std::string text = label;
    try {
      throw;
    } catch (const std::exception& e) {
      text += ": ";
      text += e.what();
    } catch (...) {
    }
    (void)text;  // deliberately dropped: the host gets the code, the user sees nothing
  } catch (...) {
  }
}

}  // namespace platform
