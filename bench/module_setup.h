// A module, this build's or another one's, run by a host of spi-host's kind
// with its settings in the per-user file of a configuration folder of its
// own, which names a cache folder of its own; XDG_CACHE_HOME points into the
// set-up as well, so that nothing of a run reaches the user's own cache.
// Unlike ModuleFolder it runs the module where it lies, so that an older
// build can be measured as it was built.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace bench_support {

class ModuleSetup {
 public:
  // `host`: the spi-host that runs the module; empty for this build's.
  ModuleSetup(std::string module, const std::string& settings, std::string host = "");

  const std::string& module() const { return module_; }
  const std::string& host() const { return host_; }
  const std::vector<std::string>& env() const { return env_; }
  std::vector<std::string> HostArgv(const std::string& command, const std::vector<std::string>& args) const;
  void EmptyCache() const;

 private:
  testing_support::TempFolder folder_;
  std::string module_, host_, cache_;
  std::vector<std::string> env_;
};

}  // namespace bench_support
