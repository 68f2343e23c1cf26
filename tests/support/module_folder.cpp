/*
 * Builds a private module installation on disk and runs commands against it in separate host
 * processes. The constructor lays out module, cache and config folders, and the settings file then
 * ties the module to that cache. Later calls only use the stored paths, so settings can be
 * rewritten between runs.
 */
#include "tests/support/module_folder.h"

#include <algorithm>
#include <filesystem>

#include "platform/abi.h"

namespace testing_support {

namespace fs = std::filesystem;

ModuleFolder::ModuleFolder(const std::string& settings) {
  MakeFolders(folder_ / "module");
  module_ = folder_ / (std::string("module/") + kModuleFileName);
  fs::copy_file(fs::u8path(TAVU_PLUGIN_PATH), fs::u8path(module_));
#ifdef TAVU_ENGINE_DLL
  // On Windows the engine is looked for beside the module first.
  fs::copy_file(fs::u8path(TAVU_ENGINE_DLL), fs::u8path(folder_ / "module/7z.dll"));
#endif
  cache_ = folder_ / "cache";
  MakeFolders(cache_);
  config_ = folder_ / "config";
  MakeFolders(config_);
  // Comes last because the text written includes cache_ and the file name derives from module_.
  WriteSettings(settings);
}

void ModuleFolder::WriteSettings(const std::string& settings, bool withCacheFolder) {
  std::string text = "[tavu_s]\nshared=1\n";
  if (withCacheFolder) text += "folder=" + cache_ + "\n";
  // The caller's lines follow the section header, so they need none of their own.
  WriteFile(module_ + ".ini", text + settings);
}

std::vector<std::string> ModuleFolder::HostArgv(const std::string& command,
                                                const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {TAVU_SPI_HOST_PATH, command, module_};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ToolResult ModuleFolder::Host(const std::string& command, const std::vector<std::string>& args) const {
  // No per-user settings file can be found: the one beside the module is used.
  return RunTool(HostArgv(command, args), {"XDG_CONFIG_HOME=" + config_});
}

std::vector<std::string> ModuleFolder::CacheFiles() const {
  std::vector<std::string> names;
  // With the error code, a missing cache folder gives an empty list instead of an exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::u8path(cache_), error)) {
    // Position 0 makes this a prefix test: "tavu_s1.tmp" counts, "tavu_s.ini" does not.
    const std::string name = entry.path().filename().u8string();
    if (name.rfind("tavu_s", 0) == 0 && entry.path().extension() == ".tmp") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
