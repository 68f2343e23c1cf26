// UTF-8 <-> UTF-16 conversion for the Linux backend, where both 8-bit code
// pages are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

// False on malformed UTF-8 (bad lead or continuation byte, overlong forms,
// surrogates, code points past U+10FFFF).
bool Utf8ToUtf16(std::string_view in, std::u16string* out);

// Unpaired surrogates become `replacement`.
std::string Utf16ToUtf8(std::u16string_view in, char replacement);

}  // namespace platform::posix
