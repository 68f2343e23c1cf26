// Every listed item of an archive, decoded in one pass, through the caller's
// callback.
#pragma once

#include <string>

#include "plugin/host_types.h"

namespace plugin {

int ExtractWholeArchive(const std::u16string& source, SolidDataCallback callback);

}  // namespace plugin
