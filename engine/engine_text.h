// The engine's text is wchar_t: UTF-16 on Windows, UTF-32 on Linux. The
// module's own text is UTF-16 on both targets; these convert at the boundary.
#pragma once

#include <string>
#include <string_view>

#include "engine/engine_abi.h"

namespace engine {

std::wstring ToEngineText(std::u16string_view text);
std::u16string FromEngineText(std::wstring_view text);

// A new engine string (BSTR) holding `text`; null when out of memory.
BSTR AllocEngineString(std::u16string_view text);

}  // namespace engine
