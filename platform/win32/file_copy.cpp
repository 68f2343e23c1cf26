/*
 * Copies a file and makes a folder, each failing with false when the target name already exists.
 */
#include "platform/file_copy.h"

#include <windows.h>

namespace platform {

bool CopyFileNoReplace(const std::string& from, const std::string& to) {
  return ::CopyFileA(from.c_str(), to.c_str(), TRUE) != FALSE;
}

bool CreateFolder(const std::string& path) { return ::CreateDirectoryA(path.c_str(), nullptr) != FALSE; }

}  // namespace platform
