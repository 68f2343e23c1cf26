// The loader's notifications on Linux. A shared object hears of its loading
// and unloading (constructor and destructor) but of no thread, so a thread's
// attach is the first time it enters an export. The loading thread counts as
// attached: the Windows loader does not send it a thread notification either.
#include "platform/module_entry.h"

#include <atomic>

namespace platform {

namespace {

thread_local bool tEntered = false;
std::atomic<bool> gAttached{false};

// Constructed once the attach has run, hence after every static object the
// attach touched, and so destroyed before them: at dlclose as at exit, the
// caches are still alive when the detach empties them.
struct DetachAtUnload {
  ~DetachAtUnload() { ModuleProcessDetach(); }
};

__attribute__((constructor)) void AttachAtLoad() {
  tEntered = true;
  ModuleProcessAttach();
  static DetachAtUnload detach;
  gAttached.store(true, std::memory_order_release);
}

}  // namespace

void EnterModule() noexcept {
  if (tEntered) return;
  tEntered = true;
  if (gAttached.load(std::memory_order_acquire)) ModuleThreadAttach(true);
}

}  // namespace platform
