// The objects the settings live in and the dialogs act on: the settings
// holder, the solid cache (its limits and folder, and its contents for
// "Cache clear...") and the password prompt (its stay-on-top flag).
//
// The composition root (plugin/module_objects.h) hands the module's own to
// every call of this room; a test hands in objects of its own. Held by
// reference: a LiveObjects lives no longer than the call it is given to.
#pragma once

#include "config/settings_holder.h"
#include "engine/password_prompt.h"
#include "solid_cache/solid_cache.h"

namespace dialogs {

struct LiveObjects {
  config::SettingsHolder& settings;
  solid_cache::SolidCache& cache;
  engine::PasswordPrompt& prompt;
};

}  // namespace dialogs
