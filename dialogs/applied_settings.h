// The settings put into the objects that live by them: the solid cache's
// limits and folder, the password prompt's stay-on-top flag, and the
// published settings. Start-up, a thread's attach and the dialogs load,
// reset and save through here; config/settings_file.h reads and writes the
// file.
#pragma once

#include "config/ask_user.h"
#include "config/ini_places.h"
#include "config/settings.h"
#include "dialogs/live_objects.h"

namespace dialogs {

// The solid cache's values as they stand, and the limits put in place (the
// folder is the cache's SetFolder's alone).
config::CacheSettings CurrentCacheSettings(const LiveObjects& live);
void ApplyCacheLimits(const LiveObjects& live, const config::CacheSettings& cache);

// Loads the file in use and puts its values in place: the settings
// published whole, the cache's limits, and its folder, which the next
// request opens (a load runs where nothing may wait: the module's load, a
// thread's attach). A folder in which the cache's database cannot be had
// leaves the disk tier unusable (the requests then go without it).
void LoadSettings(const LiveObjects& live);
// The defaults in place of the live values (the INI file is not written).
void ResetSettings(const LiveObjects& live);
bool SaveSettings(const LiveObjects& live);
// Switches the file between its two places; false (after telling the user)
// when the settings cannot be written at the new place, which leaves the old
// place in use.
bool MoveSettingsFile(const LiveObjects& live, bool perUser, const config::IniPlaces& places, config::AskUser ask);

}  // namespace dialogs
