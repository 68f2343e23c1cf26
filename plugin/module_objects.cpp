#include "plugin/module_objects.h"

namespace plugin {

ModuleObjects& Module() {
  static ModuleObjects objects{engine::PasswordPrompt::Instance(), engine::KeptArchives::Instance(),
                               solid_cache::SolidCache::Instance(), {}, {}};
  return objects;
}

}  // namespace plugin
