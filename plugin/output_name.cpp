#include "plugin/output_name.h"

#include <stdexcept>
#include <string>

#include "platform/abi.h"
#include "platform/text.h"

namespace plugin {

namespace {

// Windows opens a device, not a file in the folder, for these names, also
// with any extension and with spaces before the first dot ("nul .txt").
bool IsWindowsDeviceName(std::u16string_view name) {
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (platform::EqualNoCaseAscii(base, device)) return true;
  if (base.size() != 4) return false;
  const std::u16string_view prefix = base.substr(0, 3);
  if (!platform::EqualNoCaseAscii(prefix, u"COM") && !platform::EqualNoCaseAscii(prefix, u"LPT")) return false;
  // Superscript one to three count as digits here, as they do for Windows.
  const char16_t digit = base[3];
  return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

}  // namespace

bool IsSafeOutputName(std::u16string_view name) {
  bool onlyDotsAndSpaces = true;
  for (const char16_t c : name) {
    if (c == u'/' || c == u'\\') return false;
    if (kTargetWindows && c == u':') return false;
    if (c != u'.' && c != u' ') onlyDotsAndSpaces = false;
  }
  if (name.empty() || onlyDotsAndSpaces) return false;
  return !(kTargetWindows && IsWindowsDeviceName(name));
}

// The bytes are judged as the characters the system reads them as: in a
// double-byte code page a trail byte may be 0x5C without being a separator.
bool IsSafeOutputName(const char* name, std::size_t length) {
  try {
    return IsSafeOutputName(platform::ToUtf16(std::string_view(name, length), platform::CodePage::Ansi));
  } catch (const std::runtime_error&) {
    return false;  // not text of the code page: no file could be named by it
  }
}

bool IsSafeOutputName(const char16_t* name, std::size_t length) {
  return IsSafeOutputName(std::u16string_view(name, length));
}

}  // namespace plugin
