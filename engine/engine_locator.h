// The two small readers behind the about box: which engine module it reports
// on, and the texts of a module file's version block. The search here is the
// about box's own and may find another copy of the engine than the one the
// format table loads (see GetEngineFolder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/library.h"
#include "platform/version_block.h"

namespace engine {

// The engine module loaded by bare name through the system's library search,
// else from the registry's engine path under the current user, then under the
// local machine, the path and the module name joined as they stand. The
// returned library is not loaded when none of these gives a module; the
// caller takes its file name and lets it go.
platform::Library LocateEngineModule();

// The standard texts of a module's version block, in their fixed order.
enum class VersionKey : std::uint32_t {
  Comments,
  CompanyName,
  FileDescription,
  FileVersion,
  InternalName,
  LegalCopyright,
  LegalTrademarks,
  OriginalFilename,
  ProductName,
  ProductVersion,
  PrivateBuild,
  SpecialBuild,
};
inline constexpr std::uint32_t kVersionKeyCount = 12;

class ModuleVersionInfo {
 public:
  // Reads the version block of the file; throws std::runtime_error
  // "File not found" when the file has none.
  void Load(const std::string& path);

  // The text of key number `keyIndex` (a VersionKey) under translation number
  // `translationIndex`; empty when the key number is 12 or more, there is no
  // such translation, or the block lacks the value.
  std::string QueryString(std::uint32_t keyIndex, std::uint32_t translationIndex);
  std::string QueryString(VersionKey key, std::uint32_t translationIndex) {
    return QueryString(static_cast<std::uint32_t>(key), translationIndex);
  }

 private:
  platform::VersionBlock block_;
  bool translationsRead_ = false;
  std::vector<std::uint32_t> translations_;
};

}  // namespace engine
