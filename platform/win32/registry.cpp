/*
 * Reads one registry value as text, from the current user's root or the machine's. The key stays
 * open only during the call, and the caller's string is changed only on success.
 */
#include "platform/registry.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

// Closes the key on every return path; a copy would close the same handle twice.
class OpenKey {
 public:
  OpenKey(HKEY root, const char* key) {
    if (::RegOpenKeyExA(root, key, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~OpenKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool ReadRegistryText(RegistryRoot root, const char* key, const char* value, std::string* text) {
  OpenKey open(root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key);
  if (open.get() == nullptr) return false;
  DWORD size = 0;
  if (::RegQueryValueExA(open.get(), value, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
  // One spare zero byte: a stored value need not carry its own terminator.
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  // Here size still excludes the spare byte; a value that grew since the first query fails instead
  // of overrunning the buffer.
  if (::RegQueryValueExA(open.get(), value, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer.data()), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  text->assign(buffer.data());  // up to the first NUL
  return true;
}

}  // namespace platform
