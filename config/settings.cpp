/*
 * Holds the process's current settings and carries settings to and from the INI file. Readers take
 * a shared snapshot; a change is published as a new value, so a snapshot already taken stays as it
 * was. ChooseSettingsFile stores the chosen path in the settings, and ReadSettings and
 * WriteSettings work on that path, so the choice has to come first. The cache values and the
 * stay-on-top flag are not held here: they pass through to the caller's objects.
 */
#include "config/settings.h"

#include <cstdio>
#include <vector>

#include "platform/file_copy.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/user_folders.h"
#include "config/cache_folder.h"

namespace config {

const char kMigrationQuestion[] =
    "The %s.ini file is found where the %s file exists.\n"
    "To support multiple users, the default place of the %s.ini file is changed to your AppData folder.\n\n"
    "Do you want to move the %s.ini file to your AppData folder?\n"
    "If you can not understand what it is, please select NO.";
const char kDeleteFailedMessage[] = "Delete of the old ini file is failed. Leave as it is.";
const char kCopyFailedMessage[] = "Copy of the ini file is failed. Use the old ini file.";
const char kWriteFailedMessage[] = "Writing ini file is failed. Keep the old ini file location.";

namespace {

// The prompt names the plug-in as this target's hosts know it, not whatever
// the module file has been renamed to.
constexpr const char* kFixedName = kModuleFileName;

// The pointer starts at a default Settings, so there is something to read before the first
// publication. The lock is for writers; CurrentSettings does not take it.
struct Holder {
  platform::CriticalSection writers;
  std::shared_ptr<const Settings> current = std::make_shared<const Settings>();
};

Holder& TheHolder() {
  // Built on first use, so it is ready even for a call made during the start-up of other static
  // objects.
  static Holder holder;
  return holder;
}

bool Exists(const std::string& path) {
  platform::FileStatus status;
  return !path.empty() && platform::QueryFileStatus(path, &status);
}

// Splits at '/' as well as at the platform's own separator; a path with neither is returned whole.
std::string LastPart(const std::string& path) {
  const auto separator = path.find_last_of(std::string("/") + platform::kPathSeparator);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// A string key read whole whatever its length: the buffer grows while the
// value fills it.
std::string ReadWholeString(const char* key, const char* defaultValue, const std::string& path) {
  std::vector<char> buffer(2048);
  for (;;) {
    const std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    const std::uint32_t length =
        platform::ReadProfileString(kIniSection, key, defaultValue, buffer.data(), size, path);
    // A length of size - 1 is taken to mean that the value may have been cut. A value of 3000
    // bytes fills the first buffer (2047), so the buffer doubles to 4096 and the second read
    // returns all of it. A value of exactly 2047 bytes just costs one more read.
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


// The returned pointer keeps its value alive after a newer one is published. Since other threads
// may store at the same moment, the shared pointer is touched only through the atomic functions.
std::shared_ptr<const Settings> CurrentSettings() { return std::atomic_load(&TheHolder().current); }

void PublishSettings(std::shared_ptr<const Settings> settings) {
  // A null is ignored, so CurrentSettings never returns null.
  if (settings != nullptr) std::atomic_store(&TheHolder().current, std::move(settings));
}

namespace detail {
// Each call must be paired with UnlockWriters. Holding the lock across the copy, the change and
// the publication keeps two writers from losing each other's changes.
void LockWriters() { TheHolder().writers.Enter(); }
void UnlockWriters() { TheHolder().writers.Leave(); }
}  // namespace detail

IniPlaces IniPlacesFor(const std::string& modulePath) {
  IniPlaces places;
  places.beside = modulePath + ".ini";
  std::string appData;
  if (platform::AppDataFolder(&appData) && !appData.empty()) {
    // Both per-user paths stay empty when the system names no folder, and callers test for that.
    places.perUserFolder = appData + platform::kPathSeparator + "tavu";
    places.perUser = places.perUserFolder + platform::kPathSeparator + LastPart(modulePath) + ".ini";
  }
  return places;
}

void CreatePerUserFolder(const IniPlaces& places) {
  if (!places.perUserFolder.empty()) platform::CreateFolder(places.perUserFolder);
}

platform::MessageAnswer NobodyToAsk(const std::string&, const std::string&, platform::MessageButtons) {
  return platform::MessageAnswer::NoAnswer;
}

std::string ChooseSettingsFile(const IniPlaces& places, AskUser ask) {
  if (Exists(places.perUser)) return places.perUser;
  if (!Exists(places.beside)) return places.perUser;
  // A missing key reads as -1 and so leads to the question; only exactly 1 settles the matter
  // without asking.
  if (ReadInt("shared", -1, places.beside) == 1) return places.beside;

  char text[1024];
  std::snprintf(text, sizeof text, kMigrationQuestion, kFixedName, kFixedName, kFixedName, kFixedName);
  switch (ask(text, kMessageCaption, platform::MessageButtons::YesNo)) {
    case platform::MessageAnswer::No:
      // Marks the file so that the next start returns at the check above instead of asking again.
      WriteKey("shared", "1", places.beside);
      return places.beside;
    case platform::MessageAnswer::Yes:
      CreatePerUserFolder(places);
      // An empty per-user path takes the same way out as a failed copy: the user is told and the
      // file beside the module stays in use.
      if (!places.perUser.empty() && platform::CopyFileNoReplace(places.beside, places.perUser)) {
        if (!platform::RemoveFile(places.beside)) ask(kDeleteFailedMessage, kMessageCaption, platform::MessageButtons::Ok);
        return places.perUser;
      }
      ask(kCopyFailedMessage, kMessageCaption, platform::MessageButtons::Ok);
      return places.beside;
    default:
      // Nobody answered: the file is used where it is, and nothing is
      // written, so the question comes again when someone can answer.
      return places.beside;
  }
}

// Leaves iniPath and the cache folder alone; ReadSettings depends on the path surviving the reset.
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

// The caller must have set iniPath and added the engine's extensions beforehand: flags are read
// only for entries already in the table. Resetting first means that a missing key ends up as its
// default and not as whatever the value held before.
void ReadSettings(Settings* settings, CacheSettings* cache, bool* topMost) {
  ResetSettings(settings, cache);
  const std::string& path = settings->iniPath;
  settings->extensions.SetUserExtensions(ReadWholeString("user_extensions", kDefaultUserExtensions, path));
  std::vector<std::pair<std::string, bool>> flags;
  for (const auto& entry : settings->extensions.entries()) {
    // An extension without a key counts as enabled, and so does any number but 0.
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
  // Brings a folder typed into the file by hand to the form the disk tier expects: "/tmp/c"
  // becomes "/tmp/c/".
  cache->folder = FolderWithSeparator(folder);

  *topMost = ReadWholeString("topmost", "false", path) == "true";
  const std::int32_t shared = ReadInt("shared", -1, path);
  // -1 stands for a missing key and keeps the false set by the reset.
  if (shared != -1) settings->shared = shared != 0;
}

bool WriteSettings(const Settings& settings, const CacheSettings& cache, bool topMost) {
  const std::string& path = settings.iniPath;
  const std::string user = settings.extensions.UserExtensionsText();
  WriteKey("user_extensions", user.empty() ? nullptr : user.c_str(), path);
  for (const auto& entry : settings.extensions.entries()) {
    WriteKey(entry.first.c_str(), entry.second.enabled ? "1" : "0", path);
  }
  // Any non-zero value is saved as 1, so a 2 read from the file comes back as 1 after a save.
  WriteKey("solid7z", settings.solid7z != 0 ? "1" : "0", path);
  WriteKey("solidrar", settings.solidrar != 0 ? "1" : "0", path);
  WriteInt("lookahead", cache.lookahead, path);
  WriteInt("memory", cache.memory, path);
  WriteInt("disk", cache.disk, path);
  WriteInt("purge_memory", cache.purgeMemory, path);
  WriteInt("purge_disk", cache.purgeDisk, path);
  WriteKey("folder", cache.folder.c_str(), path);
  bool ok = WriteKey("topmost", topMost ? "true" : "false", path);
  // The write stands before "&& ok" so that it is tried even when the one above failed. When
  // shared is false the key is neither written nor removed.
  if (settings.shared) ok = WriteKey("shared", "1", path) && ok;
  return ok;
}

void ChooseSettingsFile(const std::string& modulePath, AskUser ask) {
  // The user is asked before UpdateSettings is entered, so a message left open does not hold up an
  // update.
  const std::string path = ChooseSettingsFile(IniPlacesFor(modulePath), ask);
  UpdateSettings([&](Settings& settings) { settings.iniPath = path; });
}


}  // namespace config
