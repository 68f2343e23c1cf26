// What the module does when the loader attaches it, when a thread first
// meets it and when it goes (the platform backend decides when these run,
// see platform/module_entry.h).
#include "platform/module_entry.h"

#include "config/ask_user.h"
#include "platform/abi.h"
#include "platform/library.h"
#include "platform/module_reference.h"
#include "platform/sync.h"
#include "platform/exception_barrier.h"
#include "plugin/listing.h"
#include "plugin/module_objects.h"
#include "plugin/module_start.h"
#include "solid_cache/extractor.h"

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
  plugin::Module();
  solid_cache::SetExtractorThreadEntry(&platform::EnterModule);
  AttachLock();
  platform::Locked locked(AttachLock());
  platform::Guarded("SpiEntryPoint", 0, [] {
    plugin::StartModule(plugin::Module().live(), plugin::EngineFormatPairs(), platform::ModuleFileName(),
                        &platform::ShowWarningBox);
    return 1;
  });
}

void ModuleThreadAttach(bool mayAsk) noexcept {
  platform::Locked locked(AttachLock());
  platform::Guarded("SpiEntryPoint", 0, [mayAsk] {
    // Where no one may be asked (inside the loader's notification), nobody
    // is; the cache's folder is opened by the next request either way.
    plugin::RereadSettings(plugin::Module().live(), platform::ModuleFileName(),
                           mayAsk ? &platform::ShowWarningBox : &config::NobodyToAsk);
    return 1;
  });
}

void ModuleProcessDetach() noexcept {
  plugin::ClearListingCaches();
  // A Linux process that ends runs the module's static destructors while
  // its other threads go on, so a running extractor is stopped and joined
  // first, and the archives kept open are closed with the thread that
  // closes them. (On Windows the system has ended every other thread by
  // then, and while an extractor runs or an archive is kept, a module
  // reference keeps this from running at all.)
  if constexpr (platform::kUnloadMayWaitForThreads) {
    try {
      solid_cache::StopExtractors(plugin::Module().cache);
    } catch (...) {
    }
    try {
      plugin::Module().cache.forward().StopAll();
    } catch (...) {
    }
    try {
      plugin::Module().keptArchives.Shutdown();
    } catch (...) {
    }
  }
}

}  // namespace platform
