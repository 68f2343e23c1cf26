// Finding the engine through the registry: a module whose folder holds no
// engine reads the "Path" value of "Software\7-zip", the current user's
// before the local machine's, the way an installed 7-Zip leaves it. The
// values are set with the system's reg tool in the test run's own Wine
// prefix and removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/plugin_copy.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;

namespace {

const char* const kRoots[] = {"HKCU\\Software\\7-zip", "HKLM\\Software\\7-zip"};
// Stands for the test's own folder, which holds no engine.
constexpr char kFolderWithoutEngine[] = "(a folder without the engine)";

void RemoveEngineKeys() {
  for (const char* key : kRoots) RunTool({"reg.exe", "delete", key, "/f"});
}

void SetEnginePath(const std::string& key, const std::string& folder) {
  const ToolResult r = RunTool({"reg.exe", "add", key, "/v", "Path", "/t", "REG_SZ", "/d", folder, "/f"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// The engine's folder as an installation writes it: backslashes, and (as
// the value may be written either way) with or without the final one.
std::string EngineFolder(bool trailingBackslash) {
  std::string folder = std::filesystem::path(TAVU_ENGINE_DLL).parent_path().string();
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  return trailingBackslash ? folder + "\\" : folder;
}

struct RegistryCase {
  const char* name;
  std::map<std::string, std::string> values;  // key -> Path
  int listingCode;
};

class EngineThroughRegistry : public ::testing::TestWithParam<RegistryCase> {
 protected:
  void SetUp() override { RemoveEngineKeys(); }
  void TearDown() override { RemoveEngineKeys(); }
};

TEST_P(EngineThroughRegistry, ListsOnlyWhenTheFirstValueNamesTheEngine) {
  TempFolder tmp;
  const std::string archive = tmp / "a.7z";
  MakeArchive(archive, tmp.path(), {{"a.txt", "alpha"}, {"b.txt", "beta"}}, {});
  for (const auto& [key, folder] : GetParam().values) {
    SetEnginePath(key, folder == kFolderWithoutEngine ? tmp.path() : folder);
  }

  PluginCopy plugin;  // no engine beside it
  host::HLOCAL listing = nullptr;
  EXPECT_EQ(plugin->getArchiveInfo(Narrow(archive).c_str(), 0, 0, &listing), GetParam().listingCode);
  if (GetParam().listingCode == 0) {
    ASSERT_NE(listing, nullptr);
    const auto* records = static_cast<const host::fileInfo*>(listing);
    EXPECT_STREQ(records[0].filename, "a.txt");
    EXPECT_STREQ(records[1].filename, "b.txt");
    EXPECT_EQ(records[2].method[0], 0);
  } else {
    EXPECT_EQ(listing, nullptr);
  }
  platform::LocalRelease(listing);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EngineThroughRegistry,
    ::testing::Values(
        RegistryCase{"CurrentUserWithoutFinalBackslash", {{kRoots[0], EngineFolder(false)}}, 0},
        RegistryCase{"LocalMachineOnly", {{kRoots[1], EngineFolder(true)}}, 0},
        // The current user's value wins even when it names a folder without the engine.
        RegistryCase{"CurrentUserFirst", {{kRoots[0], kFolderWithoutEngine}, {kRoots[1], EngineFolder(true)}}, 6},
        RegistryCase{"NoValueAnywhere", {}, 6}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.name); });

}  // namespace
