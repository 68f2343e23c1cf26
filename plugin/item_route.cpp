/*
 * Picks the route of a request from its record's solid marker and the matching user switch; a null
 * tag or unknown marker goes direct.
 */
#include "plugin/item_route.h"

#include "plugin/host_types.h"
#include "plugin/module_objects.h"

namespace plugin {

ItemRoute ChooseItemRoute(const unsigned char* method, const SolidSwitches& switches) {
  const unsigned char marker = SolidMarkerOf(method);
  const bool switchedOn =
      (marker == kSolidOtherMarker && switches.solidrar) || (marker == kSolid7zMarker && switches.solid7z);
  return switchedOn ? ItemRoute::SolidCache : ItemRoute::Direct;
}

SolidSwitches CurrentSolidSwitches() {
  // Both switches come from one settings object, which this pointer keeps alive.
  const std::shared_ptr<const config::Settings> settings = Module().settings.Current();
  SolidSwitches switches;
  switches.solid7z = settings->solid7z != 0;
  switches.solidrar = settings->solidrar != 0;
  return switches;
}

}  // namespace plugin
