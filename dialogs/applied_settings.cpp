#include "dialogs/applied_settings.h"

#include <memory>

#include "engine/password_prompt.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "solid_cache/solid_cache.h"

namespace dialogs {

config::CacheSettings CurrentCacheSettings() {
  solid_cache::SolidCache& holder = solid_cache::SolidCache::Instance();
  config::CacheSettings cache;
  static_cast<config::CacheLimits&>(cache) = holder.Limits();
  cache.folder = holder.folder();
  return cache;
}

void ApplyCacheLimits(const config::CacheSettings& cache) { solid_cache::SolidCache::Instance().SetLimits(cache); }

void LoadSettings(bool mayWait) {
  config::detail::LockWriters();
  struct Unlock {
    ~Unlock() { config::detail::UnlockWriters(); }
  } unlock;
  engine::PasswordPrompt& prompt = engine::PasswordPrompt::Instance();
  auto next = std::make_shared<config::Settings>(*config::CurrentSettings());
  config::CacheSettings cache = CurrentCacheSettings();
  bool topMost = prompt.topMost();
  config::ReadSettings(next.get(), &cache, &topMost);
  config::PublishSettings(std::move(next));
  ApplyCacheLimits(cache);
  prompt.SetTopMost(topMost);
  try {
    solid_cache::SolidCache::Instance().SetFolder(cache.folder, mayWait);
  } catch (const std::exception&) {
    // No database can be had in that folder: the disk tier stays unusable
    // until a folder that can hold one is set, and everything else works.
  }
}

void ResetSettings() {
  config::CacheSettings cache = CurrentCacheSettings();
  config::UpdateSettings([&](config::Settings& settings) { config::ResetSettings(&settings, &cache); });
  ApplyCacheLimits(cache);
}

bool SaveSettings() {
  return config::WriteSettings(*config::CurrentSettings(), CurrentCacheSettings(), engine::PasswordPrompt::Instance().topMost());
}

bool MoveSettingsFile(bool perUser, const config::IniPlaces& places, config::AskUser ask) {
  {
    // The writers' lock is let go before the message below: on Windows a
    // thread entering the module waits for it while holding the loader's
    // lock, which the message box's own threads may need.
    config::detail::LockWriters();
    struct Unlock {
      ~Unlock() { config::detail::UnlockWriters(); }
    } unlock;
    const std::shared_ptr<const config::Settings> before = config::CurrentSettings();
    auto next = std::make_shared<config::Settings>(*before);
    next->shared = !perUser;
    next->iniPath = perUser ? places.perUser : places.beside;
    if (perUser) config::CreatePerUserFolder(places);
    const std::string newPath = next->iniPath;
    const bool changed = next->shared != before->shared;
    config::PublishSettings(std::move(next));
    if (!changed) return true;
    if (SaveSettings()) {
      if (before->iniPath != newPath) platform::RemoveFile(before->iniPath);
      return true;
    }
    // The old place comes back before anyone is told.
    auto back = std::make_shared<config::Settings>(*config::CurrentSettings());
    back->shared = before->shared;
    back->iniPath = before->iniPath;
    config::PublishSettings(std::move(back));
  }
  ask(config::kWriteFailedMessage, config::kMessageCaption, platform::MessageButtons::Ok);
  return false;
}

}  // namespace dialogs
