/*
 * Gives one module a private configuration and cache tree, builds the command line that runs it,
 * and empties the cache between runs. The constructor writes the tree, and env() has to go with
 * HostArgv() for a run to use it.
 */
#include "bench/module_setup.h"

#include <filesystem>

namespace bench_support {

namespace fs = std::filesystem;

ModuleSetup::ModuleSetup(std::string module, const std::string& settings, std::string host)
    : module_(std::move(module)), host_(host.empty() ? TAVU_SPI_HOST_PATH : std::move(host)) {
  cache_ = folder_ / "cache";
  testing_support::MakeFolders(cache_);
  // The per-user file is named after the module's file, as the module looks for it.
  const std::string iniName = fs::u8path(module_).filename().u8string() + ".ini";
  // The given settings follow folder= directly, so they belong to [tavu_s] until they open another
  // section.
  testing_support::WriteFile(folder_ / ("config/tavu/" + iniName), "[tavu_s]\nfolder=" + cache_ + "\n" + settings);
  env_ = {"XDG_CONFIG_HOME=" + folder_ / "config", "XDG_CACHE_HOME=" + folder_ / "xdg-cache"};
}

std::vector<std::string> ModuleSetup::HostArgv(const std::string& command,
                                               const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {host_, command, module_};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void ModuleSetup::EmptyCache() const {
  fs::remove_all(cache_);
  fs::create_directories(cache_);
}

}  // namespace bench_support
