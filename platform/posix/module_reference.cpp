// The module stays loaded for good once it has started a thread of its own:
// dlclose() has no counterpart of FreeLibraryAndExitThread, so a thread could
// never give back its reference without running code of an unloaded module.
#include "platform/module_reference.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>

namespace platform {

namespace {

std::mutex gPinLock;
bool gPinned = false;

// The loader's name of the object that holds this code, exactly as it was
// loaded: a path made absolute afresh could name another file after a change
// of folder, and the loader names the program itself "" (it is found by
// dlopen(nullptr) instead).
bool OwnLoadedName(const char** name) {
  static const int anchor = 0;
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(&anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) return false;
  *name = map->l_name != nullptr && map->l_name[0] != '\0' ? map->l_name : nullptr;
  return true;
}

}  // namespace

// RTLD_NOLOAD finds the copy already in the process (it never loads a second
// one), and RTLD_NODELETE makes the loader ignore every later dlclose of it.
// The handle is not closed: a dlclose here would only undo the count this
// call added, and nothing is gained by it.
bool TakeModuleReference() {
  std::lock_guard<std::mutex> hold(gPinLock);
  if (gPinned) return true;
  const char* name = nullptr;
  if (!OwnLoadedName(&name)) return false;
  gPinned = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  return gPinned;
}

void ReleaseModuleReference() {}

void ReleaseModuleReferenceAndExitThread() {}

}  // namespace platform
