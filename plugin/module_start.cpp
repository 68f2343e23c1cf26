#include "plugin/module_start.h"

#include "dialogs/applied_settings.h"
#include "engine/codecs.h"
#include "platform/text.h"

namespace plugin {

std::vector<std::pair<std::string, std::string>> EngineFormatPairs() {
  std::vector<std::pair<std::string, std::string>> pairs;
  const engine::ComPtr<engine::CCodecs> codecs = engine::SharedCodecs();
  for (const engine::CArcInfoEx& format : codecs->formats()) {
    const std::string name = platform::FromUtf16(format.name, platform::CodePage::Oem);
    for (const engine::CArcExtInfo& extension : format.extensions) {
      if (extension.ext.empty()) continue;
      pairs.emplace_back(platform::FromUtf16(extension.ext, platform::CodePage::Oem), name);
    }
  }
  return pairs;
}

void StartModule(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& modulePath,
                 config::AskUser ask) {
  config::UpdateSettings([&](config::Settings& settings) {
    for (const auto& pair : pairs) settings.extensions.AddFormatExtension(pair.first, pair.second);
  });
  RereadSettings(modulePath, ask);
}

void RereadSettings(const std::string& modulePath, config::AskUser ask, bool mayWait) {
  config::ChooseSettingsFile(modulePath, ask);
  dialogs::LoadSettings(mayWait);
}

}  // namespace plugin
