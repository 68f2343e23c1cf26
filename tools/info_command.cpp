// spi-host info: every information text of the plug-in, then its verdicts on
// the names given, asked in the narrow form and in the wide one.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tools/commands.h"

namespace host {

int InfoCommand(Plugin& plugin, const Args& args) {
  if (plugin.getPluginInfo == nullptr) return Fail("GetPluginInfo lookup", -1);
  // Room for a filter of every extension a format could list.
  std::vector<char> buffer(1 << 16);
  for (int index = 0;; ++index) {
    const int length = plugin.getPluginInfo(index, buffer.data(), static_cast<int>(buffer.size()));
    if (length <= 0) break;
    std::printf("%d\t%s\n", index, buffer.data());
  }
  for (const std::string& name : args) {
    const int verdict = plugin.isSupported != nullptr ? plugin.isSupported(name.c_str(), 0) : 0;
    std::printf("supported\t%s\t%s\n", verdict != 0 ? "yes" : "no", name.c_str());
    const std::u16string wide = platform::ToUtf16(name, platform::CodePage::Ansi);
    const int wideVerdict = plugin.isSupportedW != nullptr ? plugin.isSupportedW(wide.c_str(), 0) : 0;
    std::printf("supported-wide\t%s\t%s\n", wideVerdict != 0 ? "yes" : "no", name.c_str());
  }
  return 0;
}

}  // namespace host
