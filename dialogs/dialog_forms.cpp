// The forms behind the configuration windows. Fill reads the live holders
// (the settings, the solid cache, the password prompt's stay-on-top flag);
// Apply writes them back and leaves the INI file to SaveSettings.
#include "dialogs/dialog_forms.h"
#include "dialogs/applied_settings.h"

#include <cctype>
#include <limits>
#include <stdexcept>

#include "engine/engine_locator.h"
#include "engine/password_prompt.h"
#include "platform/abi.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/text.h"
#include "solid_cache/solid_cache.h"

namespace dialogs {

using config::AskUser;
using config::IniPlaces;
using config::IniPlacesFor;
using config::Settings;
using config::CacheSettings;
using config::ExtensionEntry;
using config::CurrentSettings;
using config::UpdateSettings;

namespace {

using platform::MessageAnswer;
using platform::MessageButtons;

constexpr char kConfirmationCaption[] = "tavu_s.spi confirmation";
constexpr char kClearQuestion[] = "Do you want to clear cache contents?";

IniPlaces ModulePlaces() { return IniPlacesFor(platform::ModuleFileName()); }

std::string LineText(const std::string& extension, const ExtensionEntry& entry) {
  std::string text = "*." + extension;
  // No separator after the padding: a long extension runs into the names.
  if (extension.size() < 8) text.append(8 - extension.size(), ' ');
  for (std::size_t i = 0; i < entry.formatNames.size(); ++i) {
    if (i != 0) text += ", ";
    text += entry.formatNames[i];
  }
  return text;
}

// A checked box stores 1, a cleared one 0; any other stored non-zero value
// shows checked and becomes 1 only when the form is applied.
bool StoreFlag(std::int32_t* flag, bool checked) {
  const std::int32_t value = checked ? 1 : 0;
  if (*flag == value) return false;
  *flag = value;
  return true;
}

bool StoreNumber(std::int32_t* holder, const std::string& text) {
  const std::int32_t value = ParseDecimal(text);
  if (*holder == value) return false;
  *holder = value;
  return true;
}

// Byte offsets of the path separators. The text is split as characters of
// the ANSI code page, so that a trail byte equal to '\' is no separator;
// text that is not valid in the code page is split byte by byte.
std::vector<std::size_t> SeparatorOffsets(const std::string& path) {
  const char separator = platform::kPathSeparator;
  std::vector<std::size_t> offsets;
  try {
    const std::u16string wide = platform::ToUtf16(path, platform::CodePage::Ansi);
    if (platform::FromUtf16(wide, platform::CodePage::Ansi) == path) {
      for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] != static_cast<char16_t>(separator)) continue;
        offsets.push_back(platform::FromUtf16(wide.substr(0, i), platform::CodePage::Ansi).size());
      }
      return offsets;
    }
  } catch (const std::runtime_error&) {
    // Judged byte by byte below.
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == separator) offsets.push_back(i);
  }
  return offsets;
}

bool IsRoot(const std::string& path) {
  if constexpr (kTargetWindows) return path.size() == 3 && path[1] == ':';
  return path == "/";
}

bool IsFolder(const std::string& path) {
  platform::FileStatus status;
  return platform::QueryFileStatus(path, &status) && status.isDirectory();
}

// One level of the walk down: made now, or made meanwhile by someone else.
bool MakeLevel(const std::string& path) {
  switch (platform::CreateOneFolder(path)) {
    case platform::FolderCreation::Created: return true;
    case platform::FolderCreation::AlreadyExists: return IsFolder(path);
    case platform::FolderCreation::Failed: break;
  }
  return false;
}

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

ConfigForm FillConfigDialog() {
  const std::shared_ptr<const Settings> settings = CurrentSettings();
  ConfigForm form;
  for (const auto& entry : settings->extensions.entries()) {
    ConfigForm::Line line;
    line.text = LineText(entry.first, entry.second);
    line.extension = entry.first;
    line.selected = entry.second.enabled;
    form.lines.push_back(std::move(line));
  }
  form.userExtensions = settings->extensions.UserExtensionsText();
  form.topMost = engine::PasswordPrompt::Instance().topMost();
  form.perUser = !settings->shared;
  return form;
}

void ApplyConfigDialog(const ConfigForm& form, AskUser ask) { ApplyConfigDialog(form, ModulePlaces(), ask); }

void ApplyConfigDialog(const ConfigForm& form, const IniPlaces& places, AskUser ask) {
  // Published whole: a host thread asking Supports meanwhile sees the old
  // table or the new one.
  UpdateSettings([&](Settings& settings) {
    for (const ConfigForm::Line& line : form.lines) settings.extensions.SetEnabled(line.extension, line.selected);
    settings.extensions.SetUserExtensions(form.userExtensions);
  });
  engine::PasswordPrompt::Instance().SetTopMost(form.topMost);
  MoveSettingsFile(form.perUser, places, ask);
}

void AcceptConfigDialog(const ConfigForm& form, AskUser ask) { AcceptConfigDialog(form, ModulePlaces(), ask); }

void AcceptConfigDialog(const ConfigForm& form, const IniPlaces& places, AskUser ask) {
  ApplyConfigDialog(form, places, ask);
  SaveSettings();
}

SolidForm FillSolidDialog() {
  const std::shared_ptr<const Settings> settings = CurrentSettings();
  const CacheSettings cache = CurrentCacheSettings();
  SolidForm form;
  form.solid7z = settings->solid7z != 0;
  form.solidrar = settings->solidrar != 0;
  form.lookahead = std::to_string(cache.lookahead);
  form.memory = std::to_string(cache.memory);
  form.disk = std::to_string(cache.disk);
  form.purgeMemory = std::to_string(cache.purgeMemory);
  form.purgeDisk = std::to_string(cache.purgeDisk);
  form.folder = cache.folder;
  return form;
}

bool ApplySolidDialog(const SolidForm& form) {
  bool changed = false;
  CacheSettings cache = CurrentCacheSettings();
  // The folder goes first, as it is the one step that can fail: a failure
  // then leaves every value as it was, and the form can simply stay open.
  if (form.folder != cache.folder) {
    solid_cache::SolidCache& solid = solid_cache::SolidCache::Instance();
    try {
      solid.SetFolder(form.folder);
    } catch (...) {
      // The new folder has taken the cache's files with it and is unusable;
      // the old one gets them back and is opened again.
      if (!cache.folder.empty()) {
        try {
          solid.SetFolder(cache.folder);
        } catch (...) {
          // Told with the first error: the caller names the folder in use.
        }
      }
      throw;
    }
    changed = true;
  } else if (!cache.folder.empty() && !solid_cache::SolidCache::Instance().diskUsable()) {
    // The same folder, whose database could not be had (it may have been
    // missing, and CheckCacheFolder has just made it): tried again. Nothing
    // changed, so a failure leaves the tier as it was and is not told.
    try {
      solid_cache::SolidCache::Instance().SetFolder(cache.folder);
    } catch (const std::exception&) {
    }
  }

  const std::shared_ptr<const Settings> settings = CurrentSettings();
  std::int32_t solid7z = settings->solid7z;
  std::int32_t solidrar = settings->solidrar;
  const bool flagsChanged = StoreFlag(&solid7z, form.solid7z) | StoreFlag(&solidrar, form.solidrar);
  if (flagsChanged) {
    UpdateSettings([&](Settings& s) {
      s.solid7z = solid7z;
      s.solidrar = solidrar;
    });
  }
  bool limitsChanged = StoreNumber(&cache.lookahead, form.lookahead);
  limitsChanged |= StoreNumber(&cache.memory, form.memory);
  limitsChanged |= StoreNumber(&cache.disk, form.disk);
  limitsChanged |= StoreNumber(&cache.purgeMemory, form.purgeMemory);
  limitsChanged |= StoreNumber(&cache.purgeDisk, form.purgeDisk);
  if (limitsChanged) ApplyCacheLimits(cache);
  return changed || flagsChanged || limitsChanged;
}

std::string TryApplySolidDialog(const SolidForm& form, bool* changed) {
  *changed = false;
  try {
    *changed = ApplySolidDialog(form);
    return {};
  } catch (...) {
    const std::string what = ErrorText(std::current_exception());
    const std::string now = solid_cache::SolidCache::Instance().folder();
    return "Cache folder: " + form.folder + " cannot be used (" + what + ").\nThe cache stays in " +
           (now.empty() ? std::string("memory only") : now) + ".";
  }
}

bool AcceptSolidDialog(const SolidForm& form, AskUser ask) {
  if (!CheckFieldLengths(form, ask)) return false;
  if (!CheckCacheFolder(form.folder, ask)) return false;
  bool changed = false;
  const std::string error = TryApplySolidDialog(form, &changed);
  if (!error.empty()) {
    ask(error, config::kMessageCaption, MessageButtons::ErrorOk);
    return false;
  }
  if (changed) SaveSettings();
  return true;
}

void ClearCacheAsked(AskUser ask) {
  if (ask(kClearQuestion, kConfirmationCaption, MessageButtons::PlainYesNo) != MessageAnswer::Yes) return;
  const std::string error = TryClearSolidCache();
  if (!error.empty()) ask(error, config::kMessageCaption, MessageButtons::ErrorOk);
}

std::string TryClearSolidCache() {
  try {
    solid_cache::SolidCache::Instance().Clear();
    return {};
  } catch (...) {
    return "The cache could not be cleared (" + ErrorText(std::current_exception()) + ").";
  }
}

std::int32_t ParseDecimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated negatively: the range's low end has no positive twin.
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 - (text[i] - '0');
    if (value < kLow) value = kLow - 1;  // stays beyond the end however many digits follow
  }
  if (negative) return value < kLow ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(value);
  return -value > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                           : static_cast<std::int32_t>(-value);
}

bool CheckFieldLengths(const SolidForm& form, AskUser ask) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"Look-ahead", &form.lookahead}, {"Memory", &form.memory},         {"Disk", &form.disk},
      {"Memory purge", &form.purgeMemory}, {"Disk purge", &form.purgeDisk}, {"Cache folder", &form.folder},
  };
  for (const auto& field : fields) {
    if (field.second->size() <= kFieldLimit) continue;
    ask(std::string(field.first) + ": the text is longer than " + std::to_string(kFieldLimit) +
            " characters and is not taken.",
        config::kMessageCaption, MessageButtons::ErrorOk);
    return false;
  }
  return true;
}

bool CheckCacheFolder(const std::string& folder, AskUser ask) {
  platform::FileStatus status;
  if (!platform::QueryFileStatus(folder, &status)) {
    if (ask("Directory: " + folder + " is not found, create?", config::kMessageCaption, MessageButtons::PlainYesNo) !=
        MessageAnswer::Yes) {
      return false;
    }
    if (CreateFolderWithParents(folder)) return true;
    ask("Directory: " + folder + " can't be created.", config::kMessageCaption, MessageButtons::ErrorOk);
    return false;
  }
  if (status.isDirectory()) return true;
  ask("Path: " + folder + " already exists and is not a directory.", config::kMessageCaption, MessageButtons::ErrorOk);
  return false;
}

bool CreateFolderWithParents(const std::string& folder) {
  std::string path = folder;
  std::vector<std::size_t> separators = SeparatorOffsets(path);
  if (!separators.empty() && separators.back() + 1 == path.size()) {
    if (IsRoot(path)) return true;
    path.pop_back();
    separators.pop_back();
  }

  // Walk up: `level` is the length of the part tried.
  std::size_t level = path.size();
  std::size_t below = separators.size();  // separators before `level`
  for (;;) {
    const std::string part = path.substr(0, level);
    const platform::FolderCreation made = platform::CreateOneFolder(part);
    if (made == platform::FolderCreation::Created) break;
    if (made == platform::FolderCreation::AlreadyExists) {
      // A name taken by a file, or by something that is not there when
      // looked at (a dangling link): no folder can be had at this level.
      if (!IsFolder(part)) return false;
      break;
    }
    if (below == 0) return false;
    const std::size_t cut = separators[--below];
    if (cut == 0) return false;
    if (kTargetWindows && path[cut - 1] == ':') return false;
    level = cut;
  }

  // Walk down from the level that exists to the whole path.
  for (std::size_t i = below + (level < path.size() ? 1 : 0); i < separators.size(); ++i) {
    if (!MakeLevel(path.substr(0, separators[i]))) return false;
  }
  return level == path.size() || MakeLevel(path);
}

std::string ModuleFileVersion(const std::string& path) {
  try {
    engine::ModuleVersionInfo info;
    info.Load(path);
    return info.QueryString(engine::VersionKey::FileVersion, 0);
  } catch (...) {
    return {};
  }
}

std::string EngineVersionText() {
  try {
    const platform::Library module = engine::LocateEngineModule();
    // Without a module the name is empty, and reading it fails as "File
    // not found": no version either way.
    return ModuleFileVersion(module.FileName());
  } catch (...) {
    return {};
  }
}

std::vector<std::string> AboutLines(const std::string& engineVersion) {
  const char* build = kTargetWindows ? "win32" : "linux-x64";
  return {
      "tavu_s.spi  v0.7",
      std::string("for 7-zip 4.57+ ") + build,
      "tavu_s project",
      "tavu_s build",
      "7Z/RAR/CBR/CAB/ARJ etc. plug-in using 7z",
      std::string("Using ") + platform::kEngineModuleName + " version " + engineVersion,
  };
}

}  // namespace dialogs
