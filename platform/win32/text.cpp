/*
 * Converts between UTF-16 and 8-bit code pages, and compares ANSI text without regard to case.
 * Both conversions call the system twice, first for the length, then to fill a string of that
 * size. Lengths are passed explicitly, so embedded NULs are converted like other characters. On
 * bad input ToUtf16 throws, while FromUtf16 substitutes "_" or returns an empty string.
 */
#include "platform/text.h"

#include <windows.h>

#include <stdexcept>

namespace platform {

namespace {

UINT SystemCodePage(CodePage page) {
  switch (page) {
    case CodePage::Ansi: return CP_ACP;
    case CodePage::Oem: return CP_OEMCP;
    case CodePage::Utf8: return CP_UTF8;
  }
  return CP_ACP;
}

// UTF-8 takes no default character, so unpaired surrogates are replaced
// before the conversion, as the Linux backend does it.
std::u16string WithoutLoneSurrogates(std::u16string_view text) {
  std::u16string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    // D83D DE00 is a pair and is stepped over whole; D83D before "A" becomes "_", one unit for
    // one, so the length stays.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out[i] = u'_';
    }
  }
  return out;
}

}  // namespace

std::u16string ToUtf16(std::string_view text, CodePage page) {
  if (text.empty()) return {};
  const UINT codePage = SystemCodePage(page);
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) throw std::runtime_error("text is not valid in its code page");
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, reinterpret_cast<LPWSTR>(out.data()),
                        needed);
  return out;
}

std::string FromUtf16(std::u16string_view text, CodePage page) {
  if (text.empty()) return {};
  const UINT codePage = SystemCodePage(page);
  std::u16string utf8Safe;
  if (codePage == CP_UTF8) {
    utf8Safe = WithoutLoneSurrogates(text);
    // The view now points into utf8Safe, which is declared outside this block to outlive both
    // calls below.
    text = utf8Safe;
  }
  const auto* wide = reinterpret_cast<LPCWSTR>(text.data());
  const int length = static_cast<int>(text.size());
  const char* replacement = codePage == CP_UTF8 ? nullptr : "_";
  const int needed = ::WideCharToMultiByte(codePage, 0, wide, length, nullptr, 0, replacement, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(codePage, 0, wide, length, out.data(), needed, replacement, nullptr);
  return out;
}

// Ordered by the user's locale, not by byte values.
int CompareNoCase(const char* a, const char* b) { return ::lstrcmpiA(a, b); }

}  // namespace platform
