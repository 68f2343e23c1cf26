// The INI file's schema: which key of section [tavu_s] holds which setting,
// how each is read and written, and the defaults a missing key leaves.
//
// Reading never writes and takes every value as it stands (nothing is
// range-checked); writing touches only the keys of settings, so any other
// key stays in the file. Where the file lies is config/ini_places.h's to
// decide.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings.h"

namespace config {

inline constexpr char kIniSection[] = "tavu_s";
inline constexpr char kDefaultUserExtensions[] = "bin;img;mdf";

// The defaults. The folder, the INI path and the stay-on-top flag stay.
void ResetSettings(Settings* settings, CacheSettings* cache);
// Puts the defaults in place and reads every key of settings->iniPath over
// them. `topMost` receives the stay-on-top flag.
void ReadSettings(Settings* settings, CacheSettings* cache, bool* topMost);
// Writes every setting; true when the final writes ("topmost", and "shared"
// when it is written) succeeded. Keys of no setting stay in the file.
bool WriteSettings(const Settings& settings, const CacheSettings& cache, bool topMost);

// The key "shared" of the file at `path` alone: its number, -1 when it is
// missing; and the answer "keep the file here" written into it.
std::int32_t ReadSharedKey(const std::string& path);
void WriteSharedKey(const std::string& path);

}  // namespace config
