/*
 * Translates between the settings records and the keys of one INI section. Reading starts from the
 * defaults and lays the file's values over them; writing goes key by key to the path in the
 * settings. The shared key also has its own reader and writer, because the choice between the two
 * INI places needs it before the settings as a whole are read.
 */
#include "config/settings_file.h"

#include <utility>
#include <vector>

#include "config/cache_folder.h"
#include "platform/private_files.h"
#include "platform/profile.h"

namespace config {

namespace {

// A string key read whole whatever its length: the buffer grows while the
// value fills it.
std::string ReadWholeString(const char* key, const char* defaultValue, const std::string& path) {
  // Starts at 2048 bytes and doubles for as long as the text fills the buffer, so a long list of
  // user extensions is not cut.
  std::vector<char> buffer(2048);
  for (;;) {
    const std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    const std::uint32_t length =
        platform::ReadProfileString(kIniSection, key, defaultValue, buffer.data(), size, path);
    if (length != size - 1) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::int32_t ReadInt(const char* key, std::int32_t defaultValue, const std::string& path) {
  return platform::ReadProfileInt(kIniSection, key, defaultValue, path);
}

bool WriteKey(const char* key, const char* value, const std::string& path) {
  return platform::WriteProfileValue(kIniSection, key, value, path);
}

bool WriteInt(const char* key, std::int32_t value, const std::string& path) {
  return WriteKey(key, std::to_string(value).c_str(), path);
}

}  // namespace

// The numbers repeat the initial values in CacheLimits and Settings; a changed default has to be
// changed in both places.
void ResetSettings(Settings* settings, CacheSettings* cache) {
  settings->extensions.EnableAll();
  settings->extensions.SetUserExtensions(kDefaultUserExtensions);
  settings->solid7z = 1;
  settings->solidrar = 1;
  cache->lookahead = -1;
  cache->memory = 100;
  cache->disk = 1024;
  cache->purgeMemory = 10;
  cache->purgeDisk = 10;
  settings->shared = false;
}

void ReadSettings(Settings* settings, CacheSettings* cache, bool* topMost) {
  // Must come before the reads below, which pass the current fields as their defaults: without a
  // "memory" key the result is 100.
  ResetSettings(settings, cache);
  const std::string& path = settings->iniPath;
  settings->extensions.SetUserExtensions(ReadWholeString("user_extensions", kDefaultUserExtensions, path));
  std::vector<std::pair<std::string, bool>> flags;
  for (const auto& entry : settings->extensions.entries()) {
    // The entry's own spelling is the key name, the same one WriteSettings uses.
    flags.emplace_back(entry.first, ReadInt(entry.first.c_str(), 1, path) != 0);
  }
  for (const auto& flag : flags) settings->extensions.SetEnabled(flag.first, flag.second);

  settings->solid7z = ReadInt("solid7z", settings->solid7z, path);
  settings->solidrar = ReadInt("solidrar", settings->solidrar, path);
  cache->lookahead = ReadInt("lookahead", cache->lookahead, path);
  cache->memory = ReadInt("memory", cache->memory, path);
  cache->disk = ReadInt("disk", cache->disk, path);
  cache->purgeMemory = ReadInt("purge_memory", cache->purgeMemory, path);
  cache->purgeDisk = ReadInt("purge_disk", cache->purgeDisk, path);

  char folder[2048];
  platform::ReadProfileString(kIniSection, "folder", platform::DefaultCacheFolder().c_str(), folder, sizeof folder,
                              path);
  // The separator is added here, after reading, so the default folder gets it too when the key is
  // missing.
  cache->folder = FolderWithSeparator(folder);

  *topMost = ReadWholeString("topmost", "false", path) == "true";
  const std::int32_t shared = ReadSharedKey(path);
  // Any value but 0 and -1 turns the flag on; a written -1 cannot be told from a missing key.
  if (shared != -1) settings->shared = shared != 0;
}

bool WriteSettings(const Settings& settings, const CacheSettings& cache, bool topMost) {
  const std::string& path = settings.iniPath;
  const std::string user = settings.extensions.UserExtensionsText();
  WriteKey("user_extensions", user.empty() ? nullptr : user.c_str(), path);
  for (const auto& entry : settings.extensions.entries()) {
    WriteKey(entry.first.c_str(), entry.second.enabled ? "1" : "0", path);
  }
  WriteKey("solid7z", settings.solid7z != 0 ? "1" : "0", path);
  WriteKey("solidrar", settings.solidrar != 0 ? "1" : "0", path);
  // Cache numbers are saved as they stand, so a look-ahead of -1 survives a save and a read.
  WriteInt("lookahead", cache.lookahead, path);
  WriteInt("memory", cache.memory, path);
  WriteInt("disk", cache.disk, path);
  WriteInt("purge_memory", cache.purgeMemory, path);
  WriteInt("purge_disk", cache.purgeDisk, path);
  WriteKey("folder", cache.folder.c_str(), path);
  bool ok = WriteKey("topmost", topMost ? "true" : "false", path);
  // Tried even if the write above failed, and a failure of either makes the result false.
  if (settings.shared) ok = WriteKey("shared", "1", path) && ok;
  return ok;
}

// Gives -1 when the key is missing, which callers tell apart from a stored 0.
std::int32_t ReadSharedKey(const std::string& path) { return ReadInt("shared", -1, path); }

void WriteSharedKey(const std::string& path) { WriteKey("shared", "1", path); }

}  // namespace config
