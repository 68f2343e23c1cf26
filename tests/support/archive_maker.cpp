#include "tests/support/archive_maker.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "tests/support/run_tool.h"

namespace testing_support {

void MakeArchive(const std::string& archive, const std::string& folder,
                 const std::map<std::string, std::string>& files, const std::vector<std::string>& switches) {
  std::vector<std::string> argv = {"/bin/sh", "-c", ""};
  // The cd makes 7z store names relative to the folder. Single quotes keep spaces and $ literal,
  // so no path, name or switch may contain a single quote.
  std::string command = "cd '" + folder + "' && /usr/bin/7z a -bd -y '" + archive + "'";
  for (const auto& [name, content] : files) {
    WriteFile(folder + "/" + name, content);
    command += " '" + name + "'";
  }
  for (const std::string& s : switches) command += " '" + s + "'";
  argv[2] = command;
  const ToolResult r = RunTool(argv);
  if (r.status != 0) throw std::runtime_error("7z a failed: " + r.out + r.err);
}

std::vector<SltItem> ListWith7z(const std::string& archive, const std::vector<std::string>& switches) {
  std::vector<std::string> argv = {"/usr/bin/7z", "l", "-slt", "-bd"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  argv.push_back(archive);
  const ToolResult r = RunTool(argv);
  if (r.status != 0) throw std::runtime_error("7z l failed: " + r.out + r.err);
  std::vector<SltItem> items;
  std::istringstream lines(r.out);
  std::string line;
  bool inItems = false;
  while (std::getline(lines, line)) {
    // The archive's own properties, with a Path too, precede this line and must not become an
    // item.
    if (line == "----------") {
      inItems = true;
      continue;
    }
    if (!inItems) continue;
    // Splits at the first separator, so "Path = a = b" yields the value "a = b".
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
    if (key == "Path") {
      items.push_back({});
      items.back().path = value;
    } else if (items.empty()) {
      continue;
    } else if (key == "Size") {
      items.back().size = value;
    } else if (key == "Packed Size") {
      items.back().packedSize = value;
    } else if (key == "Modified") {
      items.back().modified = value;
    } else if (key == "CRC") {
      items.back().crc = value;
    } else if (key == "Folder") {
      items.back().folder = value;
    } else if (key == "Block") {
      items.back().block = value;
    }
  }
  return items;
}

std::string NoiseBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // A zero state would stay zero; seed 0 starts at 1, and its first byte is 0x21.
  std::uint32_t x = seed * 2654435761U + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace testing_support
