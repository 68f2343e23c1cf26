// Reading one text value of the registry. On Linux the only value there is
// "Path" of "Software\7-zip" under the local machine: the engine's
// installation folder the build was configured with.
#pragma once

#include <string>

namespace platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// The text of `value` under `key`, up to its first NUL; false when the key or
// the value cannot be read.
bool ReadRegistryText(RegistryRoot root, const char* key, const char* value, std::string* text);

}  // namespace platform
