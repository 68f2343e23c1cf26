// Every reference is one more load of the module's own file, counted by the
// loader alone: a thread's last act gives its load back and ends the thread
// in one call, so that the module can go only after the thread's last
// instruction in it.
#include "platform/module_reference.h"

#include <windows.h>

#include "platform/library.h"
#include "platform/win32/this_module.h"

namespace platform {

// By full path, so that the load can only find this very module again (a
// search by name could find another file of the same name); a load that
// still came back with another module is no reference to this one.
bool TakeModuleReference() {
  const std::string path = ModuleFileName();
  if (path.empty()) return false;
  const HMODULE loaded = ::LoadLibraryA(path.c_str());
  if (loaded == nullptr) return false;
  if (loaded == win32::ThisModule()) return true;
  ::FreeLibrary(loaded);
  return false;
}

void ReleaseModuleReference() {
  const HMODULE self = win32::ThisModule();
  if (self != nullptr) ::FreeLibrary(self);
}

void ReleaseModuleReferenceAndExitThread() {
  const HMODULE self = win32::ThisModule();
  if (self != nullptr) ::FreeLibraryAndExitThread(self, 0);
  ::ExitThread(0);
}

}  // namespace platform
