/*
 * Works out the configuration and temporary folders from environment variables, taking a variable
 * only when it holds an absolute path and falling back to the user's home or /tmp otherwise.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/home_folder.h"

namespace platform {

namespace posix {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  // The entry lies in storage that a later password lookup may overwrite, so the path is copied
  // out at once.
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? std::string(entry->pw_dir) : std::string();
}

}  // namespace posix

namespace {

// Stops at one character so that the root "/" survives.
std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

bool AppDataFolder(std::string* folder) {
  // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    *folder = WithoutTrailingSlashes(config);
    return true;
  }
  const std::string home = posix::HomeFolder();
  if (home.empty()) return false;
  *folder = WithoutTrailingSlashes(home) + "/.config";
  return true;
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && tmp[0] == '/' ? WithoutTrailingSlashes(tmp) : std::string("/tmp");
  // "/var/tmp//" arrives here as "/var/tmp" and gets one slash; "/" already ends in one and stays.
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace platform
