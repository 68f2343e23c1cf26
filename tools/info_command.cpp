// spi-host info: every information text of the plug-in, then its verdict on
// the names given.
#include <cstdio>
#include <vector>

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
  }
  return 0;
}

}  // namespace host
