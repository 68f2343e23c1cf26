// The INI file's two places for a module, and the choice between them made
// at every start: per user (the application-data folder, "tavu", the
// module's file name + ".ini") and beside the module (its path + ".ini").
//
// A file beside the module that is not marked shared raises the migration
// question; the answer No is written into that file, so it is asked once.
// Where nobody answers, the file beside the module is used and nothing is
// written, so the question comes again when someone can answer.
#pragma once

#include <string>

#include "config/ask_user.h"

namespace config {

// perUser (and perUserFolder) is empty when the system names no
// application-data folder.
struct IniPlaces {
  std::string perUserFolder;
  std::string perUser;
  std::string beside;
};
IniPlaces IniPlacesFor(const std::string& modulePath);
// The places for this module's own file.
IniPlaces ModuleIniPlaces();
// Creates the per-user folder, that one level only.
void CreatePerUserFolder(const IniPlaces& places);

// Which file to use; may ask the user to move the file beside the module to
// the per-user place.
std::string ChooseSettingsFile(const IniPlaces& places, AskUser ask);

// The texts of the messages, for the tests.
extern const char kMigrationQuestion[];
extern const char kDeleteFailedMessage[];
extern const char kCopyFailedMessage[];
extern const char kWriteFailedMessage[];

}  // namespace config
