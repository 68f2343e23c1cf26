#include "dialogs/applied_settings.h"

#include <exception>
#include <memory>

#include "config/settings_file.h"
#include "platform/files.h"
#include "platform/message_box.h"

namespace dialogs {

config::CacheSettings CurrentCacheSettings(const LiveObjects& live) {
  config::CacheSettings cache;
  static_cast<config::CacheLimits&>(cache) = live.cache.Limits();
  cache.folder = live.cache.folder();
  return cache;
}

void ApplyCacheLimits(const LiveObjects& live, const config::CacheSettings& cache) { live.cache.SetLimits(cache); }

void LoadSettings(const LiveObjects& live) {
  const config::SettingsHolder::Writing writing(live.settings);
  auto next = std::make_shared<config::Settings>(*live.settings.Current());
  config::CacheSettings cache = CurrentCacheSettings(live);
  bool topMost = live.prompt.topMost();
  config::ReadSettings(next.get(), &cache, &topMost);
  live.settings.Publish(std::move(next));
  ApplyCacheLimits(live, cache);
  live.prompt.SetTopMost(topMost);
  live.cache.SetFolderAtFirstUse(cache.folder);
}

void ResetSettings(const LiveObjects& live) {
  config::CacheSettings cache = CurrentCacheSettings(live);
  live.settings.Update([&](config::Settings& settings) { config::ResetSettings(&settings, &cache); });
  ApplyCacheLimits(live, cache);
}

bool SaveSettings(const LiveObjects& live) {
  return config::WriteSettings(*live.settings.Current(), CurrentCacheSettings(live), live.prompt.topMost());
}

bool MoveSettingsFile(const LiveObjects& live, bool perUser, const config::IniPlaces& places, config::AskUser ask) {
  {
    // The writers' lock is let go before the message below: on Windows a
    // thread entering the module waits for it while holding the loader's
    // lock, which the message box's own threads may need.
    const config::SettingsHolder::Writing writing(live.settings);
    const std::shared_ptr<const config::Settings> before = live.settings.Current();
    auto next = std::make_shared<config::Settings>(*before);
    next->shared = !perUser;
    next->iniPath = perUser ? places.perUser : places.beside;
    if (perUser) config::CreatePerUserFolder(places);
    const std::string newPath = next->iniPath;
    const bool changed = next->shared != before->shared;
    live.settings.Publish(std::move(next));
    if (!changed) return true;
    if (SaveSettings(live)) {
      if (before->iniPath != newPath) platform::RemoveFile(before->iniPath);
      return true;
    }
    // The old place comes back before anyone is told.
    live.settings.Update([&](config::Settings& back) {
      back.shared = before->shared;
      back.iniPath = before->iniPath;
    });
  }
  ask(config::kWriteFailedMessage, config::kMessageCaption, platform::MessageButtons::Ok);
  return false;
}

}  // namespace dialogs
