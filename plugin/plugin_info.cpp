/*
 * Answers the host's numbered text queries and its support test from one extension table. The
 * texts are rebuilt as a list for each query, and the one asked for is copied out, cut to fit the
 * buffer. The overloads without a table take it from the module's current settings, and the UTF-16
 * test reduces a name to its extension before it joins the narrow test.
 */
#include "plugin/plugin_info.h"

#include <cstring>
#include <map>

#include "platform/file_name.h"
#include "plugin/module_objects.h"
#include "platform/text.h"

namespace plugin {

namespace {

constexpr char kDescription[] =
    "7z extract library v0.7 for 7-zip 4.57+ (tavu_s build 2026.12) by the tavu_s developers";

void AppendFilter(std::string* filter, const std::string& extension) {
  if (!filter->empty()) *filter += ';';
  *filter += "*.";
  *filter += extension;
}

}  // namespace

std::vector<std::string> PluginInfoTexts(const config::ExtensionTable& table) {
  std::vector<std::string> texts = {"00AM", kDescription};
  std::map<std::string, std::string> filters;  // by format name, in byte order
  for (const auto& entry : table.entries()) {
    if (!entry.second.enabled) continue;
    // An extension with two format names joins both filters. A name met for the first time gets an
    // empty filter from operator[], so a format without an enabled extension has no texts at all.
    for (const std::string& name : entry.second.formatNames) AppendFilter(&filters[name], entry.first);
  }
  for (auto& filter : filters) {
    texts.push_back(std::move(filter.second));
    texts.push_back(filter.first + " files");
  }
  if (!table.userExtensions().empty()) {
    std::string user;
    for (const std::string& extension : table.userExtensions()) AppendFilter(&user, extension);
    texts.push_back(std::move(user));
    texts.push_back("User-defined");
  }
  return texts;
}

int CopyPluginInfo(int index, char* buffer, int bufferLength) {
  return CopyPluginInfo(Module().settings.Current()->extensions, index, buffer, bufferLength);
}

int CopyPluginInfo(const config::ExtensionTable& table, int index, char* buffer, int bufferLength) {
  if (buffer == nullptr || bufferLength < 1 || index < 0) return 0;
  const std::vector<std::string> texts = PluginInfoTexts(table);
  if (static_cast<std::size_t>(index) >= texts.size()) return 0;
  const std::string& text = texts[static_cast<std::size_t>(index)];
  const std::size_t room = static_cast<std::size_t>(bufferLength) - 1;
  // With a bufferLength of 3, room is 2, so "00AM" is copied as "00" and 2 is returned; with 1,
  // only the terminator is written and 0 is returned.
  const std::size_t n = text.size() < room ? text.size() : room;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(std::strlen(buffer));
}

bool IsSupportedName(const char* fileName) {
  return IsSupportedName(Module().settings.Current()->extensions, fileName);
}

bool IsSupportedName(const char16_t* fileName) {
  return IsSupportedName(Module().settings.Current()->extensions, fileName);
}

bool IsSupportedName(const config::ExtensionTable& table, const char* fileName) {
  return fileName != nullptr && table.Supports(fileName);
}

// The extension is found in the UTF-16 text itself (a folder part in a
// double-byte code page could hide a backslash in a trail byte once
// converted), and only it is converted: what the narrow name's extension
// would be.
bool IsSupportedName(const config::ExtensionTable& table, const char16_t* fileName) {
  if (fileName == nullptr) return false;
  const std::u16string_view extension = platform::ExtensionOf(fileName);
  if (extension.empty()) return false;
  // The dot goes back in front, so the narrow test gets a bare extension such as ".zip" as its
  // file name.
  return IsSupportedName(table, ("." + platform::FromUtf16(extension, platform::CodePage::Ansi)).c_str());
}

}  // namespace plugin
