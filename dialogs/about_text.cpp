#include "dialogs/about_text.h"

#include "engine/engine_locator.h"
#include "platform/abi.h"
#include "platform/library.h"

namespace dialogs {

std::string ModuleFileVersion(const std::string& path) {
  try {
    engine::ModuleVersionInfo info;
    info.Load(path);
    return info.QueryString(engine::VersionKey::FileVersion, 0);
  } catch (...) {
    return {};
  }
}

std::string EngineVersionText() {
  try {
    const platform::Library module = engine::LocateEngineModule();
    // Without a module the name is empty, and reading it fails as "File
    // not found": no version either way.
    return ModuleFileVersion(module.FileName());
  } catch (...) {
    return {};
  }
}

std::vector<std::string> AboutLines(const std::string& engineVersion) {
  const char* build = kTargetWindows ? "win32" : "linux-x64";
  return {
      "tavu_s.spi  v0.7",
      std::string("for 7-zip 4.57+ ") + build,
      "tavu_s project",
      "tavu_s build",
      "7Z/RAR/CBR/CAB/ARJ etc. plug-in using 7z",
      std::string("Using ") + platform::kEngineModuleName + " version " + engineVersion,
  };
}

}  // namespace dialogs
