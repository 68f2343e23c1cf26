// The loader's notifications on Windows. Inside DllMain the loader lock is
// held, and loading the engine or showing a message box there can dead-lock
// the process; so the process attach is deferred to the first export, which
// runs it once (other threads entering meanwhile wait for it). Thread
// attaches come in DllMain itself, once the process attach is done, and only
// re-read the settings file, asking no one.
#include "platform/module_entry.h"

#include <windows.h>
#include <commctrl.h>

namespace platform {

namespace {

INIT_ONCE gAttachOnce = INIT_ONCE_STATIC_INIT;
volatile LONG gAttached = 0;

BOOL CALLBACK RunProcessAttach(PINIT_ONCE, PVOID, PVOID*) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  ::InitCommonControlsEx(&controls);
  ModuleProcessAttach();
  ::InterlockedExchange(&gAttached, 1);
  return TRUE;
}

}  // namespace

void EnterModule() noexcept {
  if (::InterlockedCompareExchange(&gAttached, 0, 0) != 0) return;
  ::InitOnceExecuteOnce(&gAttachOnce, &RunProcessAttach, nullptr, nullptr);
}

}  // namespace platform

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_THREAD_ATTACH:
      if (::InterlockedCompareExchange(&platform::gAttached, 0, 0) != 0) platform::ModuleThreadAttach(false);
      break;
    case DLL_PROCESS_DETACH:
      if (::InterlockedCompareExchange(&platform::gAttached, 0, 0) != 0) platform::ModuleProcessDetach();
      break;
    default:
      break;
  }
  return TRUE;
}
