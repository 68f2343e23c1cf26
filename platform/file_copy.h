// Copying a file and creating a folder, as the settings' move between their
// two places needs them. Paths are ANSI text (UTF-8 on Linux).
#pragma once

#include <string>

namespace platform {

// Copies the file `from` to `to`; fails, touching nothing, when `to` already
// exists (CopyFileA with fail-if-exists). A copy that fails half-way leaves
// no partial file at `to`.
bool CopyFileNoReplace(const std::string& from, const std::string& to);

// Creates one folder; false when it cannot be made or already exists.
bool CreateFolder(const std::string& path);

}  // namespace platform
