// The last name part of an item as the name of a file in the host's
// destination folder. It comes from the archive, so it must name a file in
// that folder and nothing else.
#pragma once

#include <cstddef>
#include <string_view>

namespace plugin {

// False for a name that would not name a new file directly inside the
// folder: empty, only dots and spaces ("." and ".." and what Windows trims to
// them), or holding a path separator of either platform or, on Windows, a
// drive or stream colon, or naming one of Windows' devices (CON, NUL, COM1
// and the like, with or without an extension).
bool IsSafeOutputName(std::u16string_view name);
// A name in the ANSI code page, judged by the characters it holds there;
// bytes that are no text of the code page are refused.
bool IsSafeOutputName(const char* name, std::size_t length);
bool IsSafeOutputName(const char16_t* name, std::size_t length);

}  // namespace plugin
