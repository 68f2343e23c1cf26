// The module file as a Windows host and loader see it: the export directory
// names the module by its file name (tavu_s.spi, or tavu_s.sph for x64
// hosts) and holds the eleven undecorated entry points
// at ordinals 1 to 11 in alphabetical order; the module and the command-line
// host import only system libraries (the compiler's run-time is linked in),
// so that they load from any folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/abi.h"
#include "tests/support/run_tool.h"

namespace {

const std::vector<std::string> kEntryPointsByOrdinal = {
    "ConfigurationDlg", "ExtractSolidArchive", "GetArchiveInfo", "GetArchiveInfoW", "GetFile",     "GetFileInfo",
    "GetFileInfoW",     "GetFileW",            "GetPluginInfo",  "IsSupported",     "IsSupportedW"};

std::string ObjdumpHeaders(const std::string& file) {
  const testing_support::ToolResult r = testing_support::RunTool({TAVU_OBJDUMP, "-p", file});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

struct ExportDirectory {
  std::string moduleName;
  int ordinalBase = -1;
  int addressCount = -1;
  std::map<std::string, int> ordinalOfName;
};

// The lines of objdump's export part: "Name  <rva> <name>", "Ordinal Base  n",
// "Export Address Table  <hex count>" and, under "[Ordinal/Name Pointer]
// Table", one "[index] name" line per name, the index counted from the base.
ExportDirectory ReadExportDirectory(const std::string& headers) {
  ExportDirectory dir;
  std::istringstream lines(headers);
  std::string line;
  bool inNames = false;
  while (std::getline(lines, line)) {
    const std::string text = Trimmed(line);
    if (text.rfind("Name ", 0) == 0 && dir.moduleName.empty()) {
      std::istringstream fields(text.substr(5));
      std::string rva;
      fields >> rva >> dir.moduleName;
    } else if (text.rfind("Ordinal Base", 0) == 0) {
      dir.ordinalBase = std::stoi(text.substr(12));
    } else if (text.rfind("Export Address Table ", 0) == 0 && dir.addressCount < 0) {
      const std::string count = Trimmed(text.substr(21));
      if (!count.empty() && std::isxdigit(static_cast<unsigned char>(count[0]))) {
        dir.addressCount = std::stoi(count, nullptr, 16);
      }
    } else if (text == "[Ordinal/Name Pointer] Table") {
      inNames = true;
    } else if (inNames && !text.empty() && text[0] == '[') {
      const auto close = text.find(']');
      dir.ordinalOfName[Trimmed(text.substr(close + 1))] = std::stoi(text.substr(1, close - 1)) + dir.ordinalBase;
    } else if (inNames) {
      inNames = false;
    }
  }
  return dir;
}

TEST(ModuleFile, ExportDirectoryHoldsTheElevenEntryPointsInOrdinalOrder) {
  const ExportDirectory dir = ReadExportDirectory(ObjdumpHeaders(TAVU_PLUGIN_PATH));
  EXPECT_EQ(dir.moduleName, kModuleFileName);
  EXPECT_EQ(dir.ordinalBase, 1);
  EXPECT_EQ(dir.addressCount, 11);
  std::map<std::string, int> expected;
  for (std::size_t i = 0; i < kEntryPointsByOrdinal.size(); ++i) {
    expected[kEntryPointsByOrdinal[i]] = static_cast<int>(i) + 1;
  }
  // Equal maps also mean that no name carries a stdcall decoration (@n).
  EXPECT_EQ(dir.ordinalOfName, expected);
}

// A host loads only a module of its own kind: PE32+ for x64 hosts (the
// test programs are built as the module is), PE32 for 32-bit ones.
TEST(ModuleFile, ModuleIsOfTheHostsKind) {
  for (const std::string file : {TAVU_PLUGIN_PATH, TAVU_SPI_HOST_PATH}) {
    const std::string headers = ObjdumpHeaders(file);
    EXPECT_NE(headers.find(sizeof(void*) == 8 ? "(PE32+)" : "(PE32)"), std::string::npos) << file;
  }
}

TEST(ModuleFile, ModuleAndHostImportOnlySystemLibraries) {
  const std::set<std::string> system = {"kernel32.dll", "user32.dll",  "gdi32.dll",   "advapi32.dll",
                                        "oleaut32.dll", "ole32.dll",   "comctl32.dll", "shell32.dll",
                                        "shlwapi.dll",  "version.dll", "msvcrt.dll"};
  for (const std::string file : {TAVU_PLUGIN_PATH, TAVU_SPI_HOST_PATH}) {
    std::istringstream lines(ObjdumpHeaders(file));
    std::string line;
    std::vector<std::string> imported;
    while (std::getline(lines, line)) {
      const std::string text = Trimmed(line);
      if (text.rfind("DLL Name:", 0) != 0) continue;
      std::string name = Trimmed(text.substr(9));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      imported.push_back(name);
      EXPECT_TRUE(system.count(name) == 1) << file << " imports " << name;
    }
    EXPECT_NE(std::find(imported.begin(), imported.end(), "kernel32.dll"), imported.end()) << file;
  }
}

}  // namespace
