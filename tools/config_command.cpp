// spi-host config: the plug-in's own settings (or, with MODE 0, its about
// box) as a viewer's "Settings" button opens them.
#include <cstdio>
#include <cstdlib>

#include "tools/commands.h"

namespace host {

int ConfigCommand(Plugin& plugin, const Args& args) {
  int mode = 1;
  if (args.size() > 1) {
    std::fprintf(stderr, "usage: spi-host config PLUGIN [MODE]\n");
    return 2;
  }
  if (!args.empty()) {
    char* end = nullptr;
    const long value = std::strtol(args[0].c_str(), &end, 10);
    if (args[0].empty() || *end != '\0' || value < -2147483647L - 1 || value > 2147483647L) {
      std::fprintf(stderr, "spi-host: MODE is a number: %s\n", args[0].c_str());
      return 2;
    }
    mode = static_cast<int>(value);
  }
  if (plugin.configurationDlg == nullptr) {
    std::fprintf(stderr, "spi-host: the plug-in has no ConfigurationDlg\n");
    return 1;
  }
  const int result = plugin.configurationDlg(nullptr, mode);
  std::printf("%d\n", result);
  return result == 0 ? 0 : Fail("ConfigurationDlg", result);
}

}  // namespace host
