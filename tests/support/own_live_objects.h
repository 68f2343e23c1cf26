// Live objects of a test's own, in place of the module's: a settings holder
// with the default values, a solid cache without a folder until the test
// (or a load) sets one, and a password prompt. Nothing the module's own
// objects hold is touched, so a test needs no saving and restoring, and a
// fault cannot hide behind what an earlier test left in them.
#pragma once

#include "dialogs/live_objects.h"
#include "engine/kept_archives.h"
#include "engine/password_prompt.h"
#include "plugin/module_objects.h"

namespace testing_support {

struct OwnLiveObjects {
  config::SettingsHolder settings;
  engine::PasswordPrompt prompt;
  engine::KeptArchives archives{*plugin::Module().codecs, prompt};
  solid_cache::SolidCache cache{archives, prompt};
  dialogs::LiveObjects live{settings, cache, prompt};
};

}  // namespace testing_support
