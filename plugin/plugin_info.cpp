#include "plugin/plugin_info.h"

namespace plugin {

// The information texts come with the settings and the extension table.
int CopyPluginInfo(int, char*, int) { return 0; }
bool IsSupportedName(const char*) { return false; }

}  // namespace plugin
