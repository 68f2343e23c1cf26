// The folders the settings live in or point to by default.
#pragma once

#include <string>

namespace platform {

// The current user's application-data folder, without a trailing separator
// (SHGetFolderPathA with CSIDL_APPDATA, its current value, on Windows; the
// user's configuration folder, XDG_CONFIG_HOME or else ~/.config, on Linux).
// False when the system cannot name one.
bool AppDataFolder(std::string* folder);

// The system's temporary folder, ending with the path separator (GetTempPathA
// on Windows; TMPDIR or else /tmp on Linux).
std::string TempFolder();

}  // namespace platform
