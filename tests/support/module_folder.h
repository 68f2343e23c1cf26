// A copy of the built module in a folder of the test's own, with its
// settings file beside it (naming a cache folder inside the same folder), run
// by spi-host in processes of their own: each test gets a module whose cache
// nothing else on the machine shares, and a fault can be a real process
// that dies.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

class ModuleFolder {
 public:
  // `settings`: lines of the [tavu_s] section besides "shared=1" and the
  // cache folder, e.g. "memory=0\n".
  explicit ModuleFolder(const std::string& settings = "");

  const std::string& module() const { return module_; }
  const std::string& cache() const { return cache_; }
  const TempFolder& folder() const { return folder_; }
  // Rewrites the settings file (the cache folder line included only when
  // `withCacheFolder`).
  void WriteSettings(const std::string& settings, bool withCacheFolder = true);

  // The command line of spi-host COMMAND with the module and `args`.
  std::vector<std::string> HostArgv(const std::string& command, const std::vector<std::string>& args) const;
  ToolResult Host(const std::string& command, const std::vector<std::string>& args) const;

  // Names of the cache files ("tavu_s*.tmp") in the cache folder, sorted.
  std::vector<std::string> CacheFiles() const;

 private:
  TempFolder folder_;
  std::string module_;
  std::string cache_;
  std::string config_;
};

}  // namespace testing_support
