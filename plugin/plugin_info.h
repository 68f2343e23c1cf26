// The plug-in's numbered information texts and the support test by name.
#pragma once

namespace plugin {

// The length copied into `buffer`, or 0 for an index outside the list.
int CopyPluginInfo(int index, char* buffer, int bufferLength);

bool IsSupportedName(const char* fileName);

}  // namespace plugin
