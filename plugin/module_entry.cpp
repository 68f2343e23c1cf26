// What the module does when the loader attaches it, when a thread first
// meets it and when it goes (the platform backend decides when these run,
// see platform/module_entry.h).
#include "platform/module_entry.h"

#include "config/settings.h"
#include "engine/password_prompt.h"
#include "platform/library.h"
#include "platform/sync.h"
#include "plugin/api_barrier.h"
#include "plugin/listing.h"
#include "plugin/listing_cache.h"
#include "plugin/module_start.h"

namespace {

// Attaches run one at a time, as the Windows loader delivers them.
platform::CriticalSection& AttachLock() {
  static platform::CriticalSection lock;
  return lock;
}

}  // namespace

namespace platform {

void ModuleProcessAttach() noexcept {
  // The objects the detach uses exist before it can run, so that they are
  // destroyed after it.
  plugin::NarrowListingCache();
  plugin::WideListingCache();
  engine::PasswordPrompt::Instance();
  config::CurrentSettings();
  AttachLock();
  platform::Locked locked(AttachLock());
  plugin::Guarded("SpiEntryPoint", 0, [] {
    plugin::StartModule(plugin::EngineFormatPairs(), platform::ModuleFileName(), &platform::ShowWarningBox);
    return 1;
  });
}

void ModuleThreadAttach(bool mayAsk) noexcept {
  platform::Locked locked(AttachLock());
  plugin::Guarded("SpiEntryPoint", 0, [mayAsk] {
    plugin::RereadSettings(platform::ModuleFileName(), mayAsk ? &platform::ShowWarningBox : &config::NobodyToAsk);
    return 1;
  });
}

void ModuleProcessDetach() noexcept { plugin::ClearListingCaches(); }

}  // namespace platform
