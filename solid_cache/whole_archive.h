// Every listed item of an archive, decoded in one pass, through the caller's
// callback.
#pragma once

#include <string>

#include "plugin/host_types.h"

namespace solid_cache {

int ExtractWholeArchive(const std::u16string& source, plugin::SolidDataCallback callback);

}  // namespace solid_cache
