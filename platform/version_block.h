// The version block of a module file. On Windows it is the file's version
// resource. Linux modules carry none, so the block is made from what the
// engine module reports of itself through its GetModuleProp export (its
// version number), under the single translation 0409/04B0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct VersionBlock {
  std::vector<std::uint8_t> data;
};

// False when the file has no version block (or cannot be read).
bool LoadVersionBlock(const std::string& path, VersionBlock* block);

// The (language, code page) pairs of "\VarFileInfo\Translation".
std::vector<std::uint32_t> VersionTranslations(const VersionBlock& block);

// The text under a sub-block such as "\StringFileInfo\040904b0\FileVersion";
// false when missing.
bool VersionText(const VersionBlock& block, const std::string& subBlock, std::string* text);

}  // namespace platform
