// A copy of the built module in a folder of its own, loaded as a second,
// independent module: its own start-up, its own remembered password, and an
// engine search that starts from that folder. Used where a test needs state
// that the shared PluginUnderTest() has already changed, or another engine
// folder.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/temp_folder.h"
#include "tools/plugin_api.h"

namespace testing_support {

class PluginCopy {
 public:
  // `engine`, when given, is copied beside the module under its own name.
  explicit PluginCopy(const std::string& engine = {}) {
    const std::string copy = folder_ / std::filesystem::path(TAVU_PLUGIN_PATH).filename().string();
    std::filesystem::copy_file(TAVU_PLUGIN_PATH, copy);
    if (!engine.empty()) {
      std::filesystem::copy_file(engine, folder_ / std::filesystem::path(engine).filename().string());
    }
    plugin_ = new host::Plugin;
    if (!plugin_->Load(copy.c_str())) throw std::runtime_error("cannot load " + copy);
  }
  // The module is unloaded before its folder goes.
  ~PluginCopy() { delete plugin_; }
  PluginCopy(const PluginCopy&) = delete;
  PluginCopy& operator=(const PluginCopy&) = delete;

  host::Plugin& operator*() { return *plugin_; }
  host::Plugin* operator->() { return plugin_; }
  const TempFolder& folder() const { return folder_; }

 private:
  TempFolder folder_;
  host::Plugin* plugin_ = nullptr;
};

}  // namespace testing_support
