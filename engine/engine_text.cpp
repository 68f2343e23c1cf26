/*
 * Converts text between UTF-16 and wchar_t, joining or splitting surrogate pairs only where
 * wchar_t is wider than 16 bits; a surrogate without its partner passes through unchanged in both
 * directions.
 */
#include "engine/engine_text.h"

#include "platform/engine_string.h"

namespace engine {

std::wstring ToEngineText(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  if constexpr (sizeof(wchar_t) == 2) {
    for (char16_t c : text) out.push_back(static_cast<wchar_t>(c));
  } else {
    for (std::size_t i = 0; i < text.size(); ++i) {
      char32_t c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      }
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::u16string FromEngineText(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    if (sizeof(wchar_t) > 2 && c >= 0x10000 && c <= 0x10FFFF) {
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else if (c > 0x10FFFF) {
      // Values past the last Unicode code point have no UTF-16 form; a negative 32-bit wchar_t
      // also lands here, since the cast makes it large.
      out.push_back(u'\uFFFD');
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

BSTR AllocEngineString(std::u16string_view text) {
  const std::wstring wide = ToEngineText(text);
  return platform::AllocEngineString(wide.c_str(), static_cast<UInt32>(wide.size()));
}

}  // namespace engine
