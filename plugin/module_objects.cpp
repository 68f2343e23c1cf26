#include "plugin/module_objects.h"

#include "platform/module_reference.h"

namespace plugin {

ModuleObjects::ModuleObjects()
    : ownedArchives(platform::kUnloadMayWaitForThreads ? std::make_unique<engine::KeptArchives>(prompt) : nullptr),
      keptArchives(ownedArchives != nullptr ? *ownedArchives : *new engine::KeptArchives(prompt)),
      cache(keptArchives, prompt) {}

ModuleObjects& Module() {
  static ModuleObjects objects;
  return objects;
}

}  // namespace plugin
