#include "platform/version_block.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace platform {

namespace {
// The engine's property value: a 16-bit type tag, padding, the value at 8.
struct ModuleProperty {
  std::uint16_t type;
  std::uint16_t reserved[3];
  std::uint64_t value;
};
constexpr std::uint32_t kModulePropVersion = 1;
constexpr std::uint16_t kTypeUInt32 = 19;
constexpr char kFileVersionKey[] = "\\StringFileInfo\\040904b0\\FileVersion";
}  // namespace

// The block holds one text: the engine's version as "major.minor", which is
// how the Windows module's FileVersion reads ("26.03").
bool LoadVersionBlock(const std::string& path, VersionBlock* block) {
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return false;
  using GetModulePropFn = std::int32_t (*)(std::uint32_t, ModuleProperty*);
  auto getModuleProp = reinterpret_cast<GetModulePropFn>(::dlsym(module, "GetModuleProp"));
  bool found = false;
  if (getModuleProp != nullptr) {
    ModuleProperty value{};
    if (getModuleProp(kModulePropVersion, &value) == 0 && value.type == kTypeUInt32) {
      const auto version = static_cast<std::uint32_t>(value.value);
      char text[32];
      std::snprintf(text, sizeof text, "%u.%02u", version >> 16, version & 0xFFFF);
      block->data.assign(text, text + std::strlen(text));
      found = true;
    }
  }
  ::dlclose(module);
  return found;
}

std::vector<std::uint32_t> VersionTranslations(const VersionBlock& block) {
  if (block.data.empty()) return {};
  return {0x04B00409};  // language 0409 in the low word, code page 04B0 in the high word
}

bool VersionText(const VersionBlock& block, const std::string& subBlock, std::string* text) {
  if (block.data.empty() || subBlock != kFileVersionKey) return false;
  text->assign(block.data.begin(), block.data.end());
  return true;
}

}  // namespace platform
