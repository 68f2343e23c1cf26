// Code-page conversions and comparisons of text: the system's own for 8-bit
// ANSI text, and the one that folds only the ASCII letters A to Z (as the
// run-time library's case-insensitive comparison does in its default
// locale), for 8-bit and UTF-16 text alike. On Windows the code pages are
// the system's; on Linux both the ANSI and the OEM code page are UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

namespace text_detail {

template <class Char>
constexpr Char FoldAscii(Char c) {
  return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c + (Char('a') - Char('A'))) : c;
}

// Units compare as unsigned numbers, as memcmp and std::string do.
template <class Char>
int CompareNoCaseAscii(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  using Unit = std::make_unsigned_t<Char>;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<Unit>(FoldAscii(a[i])), y = static_cast<Unit>(FoldAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace text_detail

// A to Z as a to z; every other unit as it is.
constexpr char FoldAscii(char c) { return text_detail::FoldAscii(c); }
constexpr char16_t FoldAscii(char16_t c) { return text_detail::FoldAscii(c); }

// Negative, zero or positive, with A to Z folded.
inline int CompareNoCaseAscii(std::string_view a, std::string_view b) { return text_detail::CompareNoCaseAscii(a, b); }
inline int CompareNoCaseAscii(std::u16string_view a, std::u16string_view b) {
  return text_detail::CompareNoCaseAscii(a, b);
}
inline bool EqualNoCaseAscii(std::string_view a, std::string_view b) { return CompareNoCaseAscii(a, b) == 0; }
inline bool EqualNoCaseAscii(std::u16string_view a, std::u16string_view b) { return CompareNoCaseAscii(a, b) == 0; }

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
