// The steps of the module's start-up, apart from the loader's notifications
// so that tests can run them with their own engine pairs, places and
// objects.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/ask_user.h"
#include "dialogs/live_objects.h"

namespace plugin {

// (extension, format name) for every non-empty extension of every engine
// format, in the engine's order, then the comic-book extensions the engine
// can open (format name "Comic book"), as 8-bit text of the OEM code page.
std::vector<std::pair<std::string, std::string>> EngineFormatPairs();

// Fills the extension table with the pairs, then chooses and loads the
// settings for the module at `modulePath` into `live`.
void StartModule(const dialogs::LiveObjects& live, const std::vector<std::pair<std::string, std::string>>& pairs,
                 const std::string& modulePath, config::AskUser ask);

// Chooses the settings file again and reloads it (a thread's attach).
void RereadSettings(const dialogs::LiveObjects& live, const std::string& modulePath, config::AskUser ask);

}  // namespace plugin
