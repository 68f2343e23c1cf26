// Archives for tests, made on the spot with the command-line 7z.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace testing_support {

// Writes `files` (name inside the archive -> content) below `folder`, then
// runs `7z a ARCHIVE <names> SWITCHES` inside it. Throws when 7z fails.
void MakeArchive(const std::string& archive, const std::string& folder,
                 const std::map<std::string, std::string>& files, const std::vector<std::string>& switches);

// One item as `7z l -slt` reports it.
struct SltItem {
  std::string path;
  std::string size, packedSize, modified, crc, folder, block;
};
std::vector<SltItem> ListWith7z(const std::string& archive, const std::vector<std::string>& switches = {});

// A deterministic pseudo-random text of `size` bytes (poorly compressible).
std::string NoiseBytes(std::size_t size, unsigned seed);

}  // namespace testing_support
