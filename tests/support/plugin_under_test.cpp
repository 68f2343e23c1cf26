/*
 * Shares one loaded module across the test program and converts test text between encodings.
 */
#include "tests/support/plugin_under_test.h"

#include <stdexcept>

#include "platform/text.h"

namespace testing_support {

host::Plugin& PluginUnderTest() {
  // Loaded on the first call and never deleted, so references stay valid; if loading throws, the
  // next call tries again.
  static host::Plugin* plugin = [] {
    auto* p = new host::Plugin;
    if (!p->Load(TAVU_PLUGIN_PATH)) throw std::runtime_error("cannot load " TAVU_PLUGIN_PATH);
    return p;
  }();
  return *plugin;
}

std::u16string Wide(const std::string& utf8) { return platform::ToUtf16(utf8, platform::CodePage::Utf8); }
std::string Utf8(const std::u16string& text) { return platform::FromUtf16(text, platform::CodePage::Utf8); }
std::string Narrow(const std::string& utf8) { return platform::FromUtf16(Wide(utf8), platform::CodePage::Ansi); }

}  // namespace testing_support
