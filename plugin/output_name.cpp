#include "plugin/output_name.h"

#include <stdexcept>
#include <string>

#include "platform/abi.h"
#include "platform/text.h"

namespace plugin {

bool IsSafeOutputName(std::u16string_view name) {
  bool onlyDotsAndSpaces = true;
  for (const char16_t c : name) {
    if (c == u'/' || c == u'\\') return false;
    if (kTargetWindows && c == u':') return false;
    if (c != u'.' && c != u' ') onlyDotsAndSpaces = false;
  }
  return !name.empty() && !onlyDotsAndSpaces;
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
