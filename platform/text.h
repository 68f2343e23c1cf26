// Code-page conversions and comparisons of 8-bit text.
// On Windows these are the system's code pages; on Linux both the ANSI and
// the OEM code page are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Utf8 is UTF-8 on both targets (file names handed to libraries that take
// UTF-8, and text for the console of our own tools).
enum class CodePage { Ansi, Oem, Utf8 };

// 8-bit text of the code page to UTF-16. Throws std::runtime_error when the
// text is not valid in the code page.
std::u16string ToUtf16(std::string_view text, CodePage page);

// UTF-16 to 8-bit text; characters the code page cannot show become '_'.
std::string FromUtf16(std::u16string_view text, CodePage page);

// The system's locale-aware comparison of 8-bit ANSI text without regard to
// case (lstrcmpiA): negative, zero or positive.
int CompareNoCase(const char* a, const char* b);

}  // namespace platform
