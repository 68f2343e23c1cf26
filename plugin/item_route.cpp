#include "plugin/item_route.h"

#include <cstring>

#include "plugin/module_objects.h"

namespace plugin {

ItemRoute ChooseItemRoute(RequestForm form, const unsigned char* method, const SolidSwitches& switches) {
  if (form != RequestForm::Narrow) return ItemRoute::Direct;
  // The tag is compared up to its terminating zero at offset 6, case counting.
  if (std::memcmp(method, "7zip_s", 7) != 0) return ItemRoute::Direct;
  const bool switchedOn = (method[7] == 'R' && switches.solidrar) || (method[7] == '7' && switches.solid7z);
  return switchedOn ? ItemRoute::SolidCache : ItemRoute::Direct;
}

bool IsSolidOtherMethod(const unsigned char* method) {
  return std::memcmp(method, "7zip_s", 7) == 0 && method[7] == 'R';
}

SolidSwitches CurrentSolidSwitches() {
  const std::shared_ptr<const config::Settings> settings = Module().settings.Current();
  SolidSwitches switches;
  switches.solid7z = settings->solid7z != 0;
  switches.solidrar = settings->solidrar != 0;
  return switches;
}

}  // namespace plugin
