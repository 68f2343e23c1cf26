// The steps of the module's start-up, apart from the loader's notifications
// so that tests can run them with their own engine pairs and places.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"

namespace plugin {

// (extension, format name) for every non-empty extension of every engine
// format, in the engine's order, as 8-bit text of the OEM code page.
std::vector<std::pair<std::string, std::string>> EngineFormatPairs();

// Fills the extension table with the pairs, then chooses and loads the
// settings for the module at `modulePath`.
void StartModule(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& modulePath,
                 config::AskUser ask);

// Chooses the settings file again and reloads it (a thread's attach).
// `mayWait` is false where the cache lock must not be waited for.
void RereadSettings(const std::string& modulePath, config::AskUser ask, bool mayWait = true);

}  // namespace plugin
