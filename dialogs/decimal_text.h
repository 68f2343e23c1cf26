// The numbers of the solid-cache form as the user typed them, read the way
// a standard text-to-integer conversion reads them, so that any text gives
// a number and none is refused.
#pragma once

#include <cstdint>
#include <string>

namespace dialogs {

// Leading white space skipped, an optional sign, the digits that follow; no
// digits give 0; beyond the 32-bit range the nearest end of it.
std::int32_t ParseDecimal(const std::string& text);

}  // namespace dialogs
