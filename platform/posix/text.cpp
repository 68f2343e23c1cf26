/*
 * Converts between UTF-8 and UTF-16 and compares UTF-8 text without regard to case. The
 * conversions ignore the code page and rely on the strict routines of utf.cpp, while the
 * comparison decodes for itself and accepts malformed bytes.
 */
#include "platform/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <stdexcept>

#include "platform/posix/utf.h"

namespace platform {

std::u16string ToUtf16(std::string_view text, CodePage) {
  std::u16string out;
  if (!posix::Utf8ToUtf16(text, &out)) throw std::runtime_error("text is not valid UTF-8");
  return out;
}

std::string FromUtf16(std::u16string_view text, CodePage) {
  return posix::Utf16ToUtf8(text, '_');
}

namespace {
// Freed when the module is unloaded: a host that loads and releases the
// plug-in again and again must not lose the locale each time.
struct OwnedLocale {
  locale_t locale;
  OwnedLocale() {
    locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Where C.UTF-8 is not installed, the C locale still folds ASCII letters.
    if (locale == static_cast<locale_t>(0)) locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }
  ~OwnedLocale() {
    if (locale != static_cast<locale_t>(0)) freelocale(locale);
  }
};

locale_t FoldingLocale() {
  static OwnedLocale owned;
  return owned.locale;
}

// Decodes one code point, taking a malformed byte as itself.
char32_t NextCodePoint(const unsigned char*& p) {
  const unsigned char lead = *p;
  int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
  if (extra <= 0) { ++p; return lead; }
  // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
  // continuation bytes.
  char32_t cp = lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    // The terminating NUL is no continuation byte, so a sequence cut short by the end of the
    // string stops here and nothing past it is read.
    if ((p[k] & 0xC0) != 0x80) { ++p; return lead; }
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  p += extra + 1;
  return cp;
}
}  // namespace

int CompareNoCase(const char* a, const char* b) {
  auto pa = reinterpret_cast<const unsigned char*>(a);
  auto pb = reinterpret_cast<const unsigned char*>(b);
  locale_t locale = FoldingLocale();
  while (*pa != 0 && *pb != 0) {
    const auto ca = static_cast<wint_t>(NextCodePoint(pa));
    const auto cb = static_cast<wint_t>(NextCodePoint(pb));
    const wint_t la = towlower_l(ca, locale), lb = towlower_l(cb, locale);
    if (la != lb) return la < lb ? -1 : 1;
  }
  if (*pa == 0 && *pb == 0) return 0;
  // The text that ends first sorts first: "ab" comes before "abc".
  return *pa == 0 ? -1 : 1;
}

}  // namespace platform
