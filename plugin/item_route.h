// Which road a single-item request takes: the engine decodes the item on the
// calling thread (direct), or the solid cache serves it (solid).
#pragma once

namespace plugin {

enum class ItemRoute { Direct, SolidCache };

// The user's switches for the solid cache, read at the moment of a request.
struct SolidSwitches {
  bool solid7z = false;
  bool solidrar = false;
};

// The solid cache serves the requests (narrow and wide alike) for records
// tagged "7zip_s" whose marker's switch is on: '7' with solid7z, 'R' with
// solidrar. The marker was fixed when the listing was built; the switches
// count now.
ItemRoute ChooseItemRoute(const unsigned char* method, const SolidSwitches& switches);

// The settings solid7z and solidrar as they stand.
SolidSwitches CurrentSolidSwitches();

}  // namespace plugin
