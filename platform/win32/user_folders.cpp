/*
 * Looks up two Windows folders as ANSI paths; one lookup reports failure as false, the other falls
 * back to a drive root.
 */
#include "platform/user_folders.h"

#include <windows.h>
#include <shlobj.h>

namespace platform {

bool AppDataFolder(std::string* folder) {
  char path[MAX_PATH];
  if (FAILED(::SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return false;
  *folder = path;
  while (folder->size() > 3 && folder->back() == '\\') folder->pop_back();
  return !folder->empty();
}

std::string TempFolder() {
  char path[2048];
  const DWORD length = ::GetTempPathA(sizeof path, path);
  // When the buffer is too small, the call returns the size it needs, not a written length.
  if (length == 0 || length >= sizeof path) return "C:\\";
  return std::string(path, length);
}

}  // namespace platform
