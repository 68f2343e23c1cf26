// Fill reads the live objects (the settings, the password prompt's
// stay-on-top flag); Apply writes them back, and only Accept writes the INI
// file.
#include "dialogs/config_form.h"

#include <memory>

#include "dialogs/applied_settings.h"

namespace dialogs {

namespace {

std::string LineText(const std::string& extension, const config::ExtensionEntry& entry) {
  std::string text = "*." + extension;
  // No separator after the padding: a long extension runs into the names.
  if (extension.size() < 8) text.append(8 - extension.size(), ' ');
  for (std::size_t i = 0; i < entry.formatNames.size(); ++i) {
    if (i != 0) text += ", ";
    text += entry.formatNames[i];
  }
  return text;
}

}  // namespace

ConfigForm FillConfigDialog(const LiveObjects& live) {
  const std::shared_ptr<const config::Settings> settings = live.settings.Current();
  ConfigForm form;
  for (const auto& entry : settings->extensions.entries()) {
    ConfigForm::Line line;
    line.text = LineText(entry.first, entry.second);
    line.extension = entry.first;
    line.selected = entry.second.enabled;
    form.lines.push_back(std::move(line));
  }
  form.userExtensions = settings->extensions.UserExtensionsText();
  form.topMost = live.prompt.topMost();
  form.perUser = !settings->shared;
  return form;
}

void ApplyConfigDialog(const LiveObjects& live, const ConfigForm& form, config::AskUser ask) {
  ApplyConfigDialog(live, form, config::ModuleIniPlaces(), ask);
}

void ApplyConfigDialog(const LiveObjects& live, const ConfigForm& form, const config::IniPlaces& places,
                       config::AskUser ask) {
  // Published whole: a host thread asking Supports meanwhile sees the old
  // table or the new one.
  live.settings.Update([&](config::Settings& settings) {
    for (const ConfigForm::Line& line : form.lines) settings.extensions.SetEnabled(line.extension, line.selected);
    settings.extensions.SetUserExtensions(form.userExtensions);
  });
  live.prompt.SetTopMost(form.topMost);
  MoveSettingsFile(live, form.perUser, places, ask);
}

void AcceptConfigDialog(const LiveObjects& live, const ConfigForm& form, config::AskUser ask) {
  AcceptConfigDialog(live, form, config::ModuleIniPlaces(), ask);
}

void AcceptConfigDialog(const LiveObjects& live, const ConfigForm& form, const config::IniPlaces& places,
                        config::AskUser ask) {
  ApplyConfigDialog(live, form, places, ask);
  SaveSettings(live);
}

}  // namespace dialogs
