// A copy of the built module with the engine and a settings file beside it
// (naming a solid cache of its own), in a folder of the test's own, loaded in
// this process by path the way a host loads it. The settings are read when
// the module starts, so the file is written before the load. Unload() is the
// host's FreeLibrary and Load() loads it again; the folder goes only once the
// module has left the process, since a loaded module's file is in use.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/abi.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"
#include "tests/support/wide_text_win32.h"
#include "tools/plugin_api.h"

namespace testing_support {

class LoadedModuleCopy {
 public:
  // `settings`: lines of the [tavu_s] section besides "shared=1" and the
  // cache folder.
  explicit LoadedModuleCopy(const std::string& settings = "") {
    MakeFolders(cache());
    std::filesystem::copy_file(std::filesystem::u8path(TAVU_PLUGIN_PATH), std::filesystem::u8path(module_));
    std::filesystem::copy_file(std::filesystem::u8path(TAVU_ENGINE_DLL), std::filesystem::u8path(folder_ / "7z.dll"));
    WriteFile(module_ + ".ini", "[tavu_s]\nshared=1\nfolder=" + cache() + "\n" + settings);
    Load();
  }
  ~LoadedModuleCopy() {
    Unload();
    WaitFor([this] { return !InProcess(); }, std::chrono::seconds(60));
  }
  LoadedModuleCopy(const LoadedModuleCopy&) = delete;
  LoadedModuleCopy& operator=(const LoadedModuleCopy&) = delete;

  void Load() {
    if (plugin_ != nullptr) return;
    plugin_ = new host::Plugin;
    if (!plugin_->Load(module_.c_str())) throw std::runtime_error("cannot load " + module_);
  }
  void Unload() {
    delete plugin_;
    plugin_ = nullptr;
  }
  // The module is still mapped in this process, by whatever reference.
  bool InProcess() const { return ::GetModuleHandleW(WideFromUtf8(module_).c_str()) != nullptr; }

  host::Plugin* operator->() const { return plugin_; }
  std::string cache() const { return folder_ / "cache"; }
  const std::string& module() const { return module_; }

 private:
  TempFolder folder_;
  std::string module_ = folder_ / kModuleFileName;
  host::Plugin* plugin_ = nullptr;
};

}  // namespace testing_support
