// The about box's readers: which engine module it finds, and the version
// text it shows for it. Windows reads the module's version resource; Linux
// modules have none, so there the version is the one the engine reports of
// itself, which must be the version the installed command-line 7z prints.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "engine/engine_locator.h"
#include "tests/support/run_tool.h"
#include "tests/unit/engine_test_support.h"

namespace {

using engine::ModuleVersionInfo;
using engine::VersionKey;
using namespace engine_tests;

// The version in the banner of the command-line 7z: "7-Zip [64] 26.02 : ...".
std::string InstalledSevenZipVersion() {
  const testing_support::ToolResult r = testing_support::RunTool({"/usr/bin/7z", "i"});
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto bits = line.find("] ");
    if (line.rfind("7-Zip", 0) == 0 && bits != std::string::npos) {
      std::istringstream words(line.substr(bits + 2));
      std::string version;
      words >> version;
      return version;
    }
  }
  return {};
}

TEST(EngineLocator, FindsTheEngineAndReadsItsFileVersion) {
  const platform::Library module = engine::LocateEngineModule();
  if constexpr (kTargetWindows) {
    if (!module.isLoaded()) GTEST_SKIP() << "no 7z.dll on the library search path or in the registry";
  }
  ASSERT_TRUE(module.isLoaded());
  const std::string path = module.FileName();
  // Not on the library search path: found through the configured installation folder.
  if constexpr (!kTargetWindows) {
    EXPECT_EQ(path, std::string(kSystemEngineFolder) + platform::kEngineModuleName);
  }

  ModuleVersionInfo info;
  info.Load(path);
  const std::string version = info.QueryString(VersionKey::FileVersion, 0);
  if constexpr (kTargetWindows) {
    EXPECT_EQ(version, "26.03");
  } else {
    const std::string installed = InstalledSevenZipVersion();
    ASSERT_FALSE(installed.empty());
    EXPECT_EQ(version, installed);
  }
  // Past the twelve names, or past the translation table: nothing.
  EXPECT_EQ(info.QueryString(12, 0), "");
  EXPECT_EQ(info.QueryString(VersionKey::FileVersion, 1), "");
}

TEST(ModuleVersionInfo, FileWithoutVersionIsNotFound) {
  // A fake module has no version resource (Windows) and reports no version (Linux).
  for (const std::string& path : {FakeModule("fake_formats"), FakeModule("no_such_module")}) {
    SCOPED_TRACE(path);
    ModuleVersionInfo info;
    try {
      info.Load(path);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "File not found");
    }
    // What the about box then shows: nothing.
    EXPECT_EQ(info.QueryString(VersionKey::FileVersion, 0), "");
  }
}

}  // namespace
