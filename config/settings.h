// Every user setting of the plug-in as one value, and the solid cache's
// values on their way to and from the INI file.
//
// A Settings value is a plain copyable record: the holder
// (config/settings_holder.h) publishes whole values and never changes one it
// has published. The solid cache's values and the stay-on-top flag of the
// password dialog are held by the live objects (dialogs/applied_settings.h):
// config reads and writes them, it does not hold them.
#pragma once

#include <cstdint>
#include <string>

#include "config/cache_limits.h"
#include "config/extension_table.h"

namespace config {

// The values the solid cache keeps: look-ahead, the tiers' limits and purge
// amounts in megabytes, and the disk tier's folder. Stored, shown and saved
// as they are: nothing is range-checked. Their live holder is the solid
// cache; this record carries them to and from the INI file.
struct CacheSettings : CacheLimits {
  std::string folder;  // ends with the path separator once set
};

struct Settings {
  ExtensionTable extensions;
  std::int32_t solid7z = 1;  // non-zero: solid 7z members come from the solid cache
  std::int32_t solidrar = 1;  // the same for solid RAR archives
  bool shared = false;  // the file in use is the one beside the module
  std::string iniPath;  // the file in use; empty when there is no place for one
};

}  // namespace config
