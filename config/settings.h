// Every user setting of the plug-in, the INI file that keeps them, and the
// holder that publishes them to the rest of the module.
//
// The holder keeps one immutable Settings value behind a shared pointer. A
// change (a load, a reset, a dialog's OK) copies the current value, changes
// the copy and publishes it in one step, so a reader that took the pointer
// sees either the earlier or the new values, never a half-made set: not the
// defaults a load puts in place first, nor a container being replaced.
// Writers are serialised among themselves; readers take no lock of ours.
//
// The solid cache's values and the stay-on-top flag of the password dialog
// are held by the live objects (dialogs/applied_settings.h): this file reads
// and writes them, it does not hold them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/extension_table.h"
#include "platform/message_box.h"
#include "config/cache_limits.h"

namespace config {

inline constexpr char kIniSection[] = "tavu_s";
// The caption of the messages about the settings and their forms.
inline constexpr char kMessageCaption[] = "tavu_s";
inline constexpr char kDefaultUserExtensions[] = "bin;img;mdf";

// The values the solid cache keeps: look-ahead, the tiers' limits and purge
// amounts in megabytes, and the disk tier's folder. Stored, shown and saved
// as they are: nothing is range-checked. Their live holder is the solid
// cache; this record carries them to and from the INI file.
struct CacheSettings : CacheLimits {
  std::string folder;  // ends with the path separator once set
};


struct Settings {
  ExtensionTable extensions;
  std::int32_t solid7z = 1;  // non-zero: solid 7z members come from the solid cache
  std::int32_t solidrar = 1;  // the same for solid RAR archives
  bool shared = false;  // the file in use is the one beside the module
  std::string iniPath;  // the file in use; empty when there is no place for one
};

// The holder. CurrentSettings never gives null.
std::shared_ptr<const Settings> CurrentSettings();
void PublishSettings(std::shared_ptr<const Settings> settings);
// Copies the current value, lets `change` edit the copy and publishes it;
// writers wait for each other here.
template <class Change>
void UpdateSettings(Change&& change);

// The two places of the INI file for a module at `modulePath`: per user
// (the application-data folder, "tavu", the module's file name + ".ini") and
// beside the module (its path + ".ini"). perUser is empty when the system
// names no application-data folder.
struct IniPlaces {
  std::string perUserFolder;
  std::string perUser;
  std::string beside;
};
IniPlaces IniPlacesFor(const std::string& modulePath);
// Creates the per-user folder, that one level only.
void CreatePerUserFolder(const IniPlaces& places);

using AskUser = platform::MessageAnswer (*)(const std::string& text, const std::string& caption,
                                            platform::MessageButtons buttons);
// Answers NoAnswer at once: for places where no one may be asked.
platform::MessageAnswer NobodyToAsk(const std::string&, const std::string&, platform::MessageButtons);

// Which file to use; may ask the user to move the file beside the module to
// the per-user place (once: the answer No is written into that file). When
// no one answers, the file beside the module is used and nothing is written.
std::string ChooseSettingsFile(const IniPlaces& places, AskUser ask);

// The defaults. The folder, the INI path and the stay-on-top flag stay.
void ResetSettings(Settings* settings, CacheSettings* cache);
// Puts the defaults in place and reads every key of settings->iniPath over
// them. `topMost` receives the stay-on-top flag.
void ReadSettings(Settings* settings, CacheSettings* cache, bool* topMost);
// Writes every setting; true when the final writes ("topmost", and "shared"
// when it is written) succeeded. Keys of no setting stay in the file.
bool WriteSettings(const Settings& settings, const CacheSettings& cache, bool topMost);

// The routines on the holder, as start-up and the dialogs call them.
void ChooseSettingsFile(const std::string& modulePath, AskUser ask);

// The texts of the messages, for the tests.
extern const char kMigrationQuestion[];
extern const char kDeleteFailedMessage[];
extern const char kCopyFailedMessage[];
extern const char kWriteFailedMessage[];

namespace detail {
void LockWriters();
void UnlockWriters();
}  // namespace detail

template <class Change>
void UpdateSettings(Change&& change) {
  struct Unlock {
    ~Unlock() { detail::UnlockWriters(); }
  };
  detail::LockWriters();
  Unlock unlock;
  auto next = std::make_shared<Settings>(*CurrentSettings());
  change(*next);
  PublishSettings(std::move(next));
}

}  // namespace config
