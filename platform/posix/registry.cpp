#include "platform/registry.h"

#include <cstring>

#ifndef TAVU_ENGINE_INSTALL_DIR
#define TAVU_ENGINE_INSTALL_DIR "/usr/lib/p7zip/"
#endif

namespace platform {

// Linux has no registry. The one value the module reads, the engine's
// installation folder, is the folder the build was configured with; it is
// found under the local machine as Windows keeps it there for all users.
bool ReadRegistryText(RegistryRoot root, const char* key, const char* value, std::string* text) {
  if (root != RegistryRoot::LocalMachine) return false;
  if (std::strcmp(key, "Software\\7-zip") != 0 || std::strcmp(value, "Path") != 0) return false;
  *text = TAVU_ENGINE_INSTALL_DIR;
  return true;
}

}  // namespace platform
