/*
 * Wires the module's long-lived objects to one another in member order and keeps them in one
 * function-local static.
 */
#include "plugin/module_objects.h"

#include "platform/module_reference.h"

namespace plugin {

// The cache is constructed after the tarballs, so they get its folder through a lambda, which must
// not run before `cache` exists.
ModuleObjects::ModuleObjects()
    : codecs(engine::LoadCodecs()),
      tarballs([this] { return cache.folder(); }),
      ownedArchives(platform::kUnloadMayWaitForThreads
                        ? std::make_unique<engine::KeptArchives>(*codecs, prompt, engine::KeepingRules{}, &tarballs)
                        : nullptr),
      keptArchives(ownedArchives != nullptr
                       ? *ownedArchives
                       : *new engine::KeptArchives(*codecs, prompt, engine::KeepingRules{}, &tarballs)),
      cache(keptArchives, prompt) {}

ModuleObjects::~ModuleObjects() {
  if constexpr (!platform::kUnloadMayWaitForThreads) codecs.Detach();
}

ModuleObjects& Module() {
  static ModuleObjects objects;
  return objects;
}

}  // namespace plugin
