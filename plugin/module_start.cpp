/*
 * Prepares the module's settings in two stages: the extension table is filled with pairs gathered
 * from the engine, then the settings file is chosen and loaded. The second stage can also run
 * alone, which repeats the choice and the load without adding the pairs again.
 */
#include "plugin/module_start.h"

#include "config/ini_places.h"
#include "dialogs/applied_settings.h"
#include "engine/codecs.h"
#include "engine/comic_books.h"
#include "platform/text.h"
#include "plugin/module_objects.h"

namespace plugin {

std::vector<std::pair<std::string, std::string>> EngineFormatPairs() {
  std::vector<std::pair<std::string, std::string>> pairs;
  const engine::ComPtr<engine::CCodecs> codecs = Module().codecs;
  for (const engine::CArcInfoEx& format : codecs->formats()) {
    const std::string name = platform::FromUtf16(format.name, platform::CodePage::Oem);
    for (const engine::CArcExtInfo& extension : format.extensions) {
      if (extension.ext.empty()) continue;
      // An extension that two formats list gives two pairs, one for each format name; nothing is
      // merged here.
      pairs.emplace_back(platform::FromUtf16(extension.ext, platform::CodePage::Oem), name);
    }
  }
  // Answered for by default, as the engine's own extensions are.
  for (const std::u16string& extension : engine::ComicBookExtensions(*codecs))
    pairs.emplace_back(platform::FromUtf16(extension, platform::CodePage::Oem), engine::kComicBookFormatName);
  return pairs;
}

void StartModule(const dialogs::LiveObjects& live, const std::vector<std::pair<std::string, std::string>>& pairs,
                 const std::string& modulePath, config::AskUser ask) {
  live.settings.Update([&](config::Settings& settings) {
    for (const auto& pair : pairs) settings.extensions.AddFormatExtension(pair.first, pair.second);
  });
  RereadSettings(live, modulePath, ask);
}

void RereadSettings(const dialogs::LiveObjects& live, const std::string& modulePath, config::AskUser ask) {
  // Chosen before the writers' turn: the choice may ask the user.
  const std::string path = config::ChooseSettingsFile(config::IniPlacesFor(modulePath), ask);
  // LoadSettings is handed only `live`, so the chosen path has to be in the settings before it
  // runs.
  live.settings.Update([&](config::Settings& settings) { settings.iniPath = path; });
  dialogs::LoadSettings(live);
}

}  // namespace plugin
