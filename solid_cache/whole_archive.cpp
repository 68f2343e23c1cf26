#include "solid_cache/whole_archive.h"

namespace solid_cache {

// Not built yet: the interface's own "not implemented".
int ExtractWholeArchive(const std::u16string&, plugin::SolidDataCallback) { return plugin::kNotImplemented; }

}  // namespace solid_cache
