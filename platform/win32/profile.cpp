/*
 * Reads and writes INI file values through the system's ANSI profile calls.
 */
#include "platform/profile.h"

#include <windows.h>

namespace platform {

std::uint32_t ReadProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                std::uint32_t size, const std::string& path) {
  if (size == 0 || buffer == nullptr) return 0;
  // With section and key given, a value too long is cut and the count is size - 1: 15 for a buffer
  // of 16.
  return ::GetPrivateProfileStringA(section, key, defaultValue, buffer, size, path.c_str());
}

std::int32_t ReadProfileInt(const char* section, const char* key, std::int32_t defaultValue,
                            const std::string& path) {
  return static_cast<std::int32_t>(::GetPrivateProfileIntA(section, key, defaultValue, path.c_str()));
}

bool WriteProfileValue(const char* section, const char* key, const char* value, const std::string& path) {
  // A null value deletes the key, a null key the whole section.
  return ::WritePrivateProfileStringA(section, key, value, path.c_str()) != FALSE;
}

}  // namespace platform
