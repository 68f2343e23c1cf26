#include "engine/engine_locator.h"

#include <cstdio>
#include <stdexcept>

#include "platform/registry.h"

namespace engine {

namespace {

// The about box reads the registry value into a buffer of this many bytes,
// terminator included; a longer value counts as unreadable.
constexpr std::size_t kRegistryBufferBytes = 4096;

// The registry's engine path as it stands (no separator added), or empty.
std::string RegistryEnginePath(platform::RegistryRoot root) {
  std::string text;
  if (!platform::ReadRegistryText(root, "Software\\7-zip", "Path", &text)) return {};
  if (text.size() >= kRegistryBufferBytes) return {};
  return text;
}

constexpr const char* kVersionKeyNames[kVersionKeyCount] = {
    "Comments",    "CompanyName",    "FileDescription", "FileVersion",  "InternalName", "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "PrivateBuild", "SpecialBuild",
};

}  // namespace

platform::Library LocateEngineModule() {
  platform::Library module;
  if (module.LoadByName(platform::kEngineModuleName)) return module;
  for (const auto root : {platform::RegistryRoot::CurrentUser, platform::RegistryRoot::LocalMachine}) {
    const std::string folder = RegistryEnginePath(root);
    // With no value the join would only repeat the search by bare name.
    if (folder.empty()) continue;
    if (module.Load(folder + platform::kEngineModuleName)) return module;
  }
  return module;
}

void ModuleVersionInfo::Load(const std::string& path) {
  platform::VersionBlock block;
  if (!platform::LoadVersionBlock(path, &block)) throw std::runtime_error("File not found");
  block_ = std::move(block);
  translationsRead_ = false;
  translations_.clear();
}

std::string ModuleVersionInfo::QueryString(std::uint32_t keyIndex, std::uint32_t translationIndex) {
  if (keyIndex >= kVersionKeyCount) return {};
  if (!translationsRead_) {
    translations_ = platform::VersionTranslations(block_);
    translationsRead_ = true;
  }
  if (translationIndex >= translations_.size()) return {};
  // Each translation holds the language in its low word and the code page in
  // its high word, as the pair lies in the block.
  const std::uint32_t translation = translations_[translationIndex];
  char subBlock[96];
  std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%04x%04x\\%s",
                static_cast<unsigned>(translation & 0xFFFF), static_cast<unsigned>(translation >> 16),
                kVersionKeyNames[keyIndex]);
  std::string text;
  if (!platform::VersionText(block_, subBlock, &text)) return {};
  return text;
}

}  // namespace engine
