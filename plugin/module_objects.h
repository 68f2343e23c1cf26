// The composition root: the objects that live as long as the module is
// loaded, made in one place and handed from here to the rooms that use
// them. Only the host's door (the exports, the loader's notifications and
// the module's start) reaches for Module(); every room below is given what
// it needs.
#pragma once

#include <memory>

#include "config/settings_holder.h"
#include "dialogs/live_objects.h"
#include "engine/codecs.h"
#include "engine/kept_archives.h"
#include "engine/password_prompt.h"
#include "engine/tarballs.h"
#include "plugin/listing_cache.h"
#include "solid_cache/solid_cache.h"

namespace plugin {

struct ModuleObjects {
  ModuleObjects();
  ~ModuleObjects();
  ModuleObjects(const ModuleObjects&) = delete;
  ModuleObjects& operator=(const ModuleObjects&) = delete;

  // The settings as they stand, published whole.
  config::SettingsHolder settings;
  // The engine table every request opens its archives with. On Windows it
  // is never freed: the module's unload runs inside the loader's
  // notification, where no library may be freed.
  engine::ComPtr<engine::CCodecs> codecs;
  // The password state of every open and extraction of the process.
  engine::PasswordPrompt prompt;
  // The unpacked copies of compressed tarballs, made in the cache folder.
  engine::Tarballs tarballs;
  // The archives kept open between requests. On Linux the module's unload
  // has closed what they keep by the time this goes (module_entry.cpp); on
  // Windows nothing of the engine may be released while the process ends,
  // so they are never destroyed there.
  std::unique_ptr<engine::KeptArchives> ownedArchives;
  engine::KeptArchives& keptArchives;
  // The solid cache, with its runs, which borrow from the kept archives.
  solid_cache::SolidCache cache;
  // The newest listings the host asked for, by the text it named them with.
  ListingCache<char> narrowListings;
  ListingCache<char16_t> wideListings;

  // What the settings' loads and the dialogs work on.
  dialogs::LiveObjects live() { return {settings, cache, prompt}; }
};

// The module's objects, made at the first call: the loader's attach makes
// that call before any export can run, so that they go after its detach.
ModuleObjects& Module();

}  // namespace plugin
