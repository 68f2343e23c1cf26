/*
 * Works out where a module's INI file may lie and picks the one to use at start. IniPlacesFor only
 * builds paths; ChooseSettingsFile looks at the disk and, when only an unshared file beside the
 * module exists, asks the user and may move it.
 */
#include "config/ini_places.h"

#include <cstdio>

#include "config/settings_file.h"
#include "platform/abi.h"
#include "platform/file_copy.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/user_folders.h"

namespace config {

// Has four %s, matched by the four arguments in ChooseSettingsFile; change both together.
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

// An empty path counts as absent, which covers a system without an application-data folder.
bool Exists(const std::string& path) {
  platform::FileStatus status;
  return !path.empty() && platform::QueryFileStatus(path, &status);
}

std::string LastPart(const std::string& path) {
  const auto separator = path.find_last_of(std::string("/") + platform::kPathSeparator);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

IniPlaces IniPlacesFor(const std::string& modulePath) {
  IniPlaces places;
  places.beside = modulePath + ".ini";
  std::string appData;
  if (platform::AppDataFolder(&appData) && !appData.empty()) {
    places.perUserFolder = appData + platform::kPathSeparator + "tavu";
    // A module /opt/m/mod.so gets mod.so.ini in the "tavu" folder, and /opt/m/mod.so.ini beside
    // it: the module's own extension stays.
    places.perUser = places.perUserFolder + platform::kPathSeparator + LastPart(modulePath) + ".ini";
  }
  return places;
}

IniPlaces ModuleIniPlaces() { return IniPlacesFor(platform::ModuleFileName()); }

void CreatePerUserFolder(const IniPlaces& places) {
  // The result is not looked at: the folder may exist already, and if it is really missing, the
  // copy that follows fails and is reported.
  if (!places.perUserFolder.empty()) platform::CreateFolder(places.perUserFolder);
}

std::string ChooseSettingsFile(const IniPlaces& places, AskUser ask) {
  // The per-user file wins even over a file beside the module that is marked shared.
  if (Exists(places.perUser)) return places.perUser;
  // With no file at all the per-user path is returned for a file yet to be made; it may be empty.
  if (!Exists(places.beside)) return places.perUser;
  if (ReadSharedKey(places.beside) == 1) return places.beside;

  char text[1024];
  std::snprintf(text, sizeof text, kMigrationQuestion, kFixedName, kFixedName, kFixedName, kFixedName);
  switch (ask(text, kMessageCaption, platform::MessageButtons::YesNo)) {
    case platform::MessageAnswer::No:
      WriteSharedKey(places.beside);
      return places.beside;
    case platform::MessageAnswer::Yes:
      CreatePerUserFolder(places);
      if (!places.perUser.empty() && platform::CopyFileNoReplace(places.beside, places.perUser)) {
        // Removed only after a successful copy. If the removal fails, both files exist and the
        // next start takes the per-user one without asking.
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

}  // namespace config
