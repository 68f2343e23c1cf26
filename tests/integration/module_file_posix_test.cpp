// The module file as the Linux loader sees it: its dynamic symbol table
// offers the eleven entry points of the host contract and nothing else of
// ours, so that nothing of the module can interpose on the engine's symbols.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/support/run_tool.h"

namespace {

const std::set<std::string> kEntryPoints = {
    "ConfigurationDlg", "ExtractSolidArchive", "GetArchiveInfo", "GetArchiveInfoW", "GetFile",     "GetFileInfo",
    "GetFileInfoW",     "GetFileW",            "GetPluginInfo",  "IsSupported",     "IsSupportedW"};

TEST(ModuleFile, DefinesExactlyTheElevenEntryPoints) {
  const testing_support::ToolResult r = testing_support::RunTool({"nm", "-D", "--defined-only", TAVU_PLUGIN_PATH});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> defined;
  std::istringstream lines(r.out);
  std::string address, type, name;
  while (lines >> address >> type >> name) {
    EXPECT_EQ(type, "T") << name << " is exported but is no function";
    defined.insert(name);
  }
  EXPECT_EQ(defined, kEntryPoints);
}

}  // namespace
