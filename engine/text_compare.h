// Comparisons of UTF-16 text that fold only the ASCII letters A to Z, as the
// run-time library's case-insensitive comparison does in its default locale.
#pragma once

#include <string_view>

namespace engine {

inline char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

inline int CompareNoCaseAscii(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool EqualNoCaseAscii(std::u16string_view a, std::u16string_view b) { return CompareNoCaseAscii(a, b) == 0; }

}  // namespace engine
