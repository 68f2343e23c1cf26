/*
 * Holds the extensions the plug-in answers for and decides from a file name whether it is one of
 * them. Both containers are ordered by NoCaseLess, so lookups ignore ASCII case and take a
 * string_view without building a string. Supports gets the extension from ExtensionOf, asks the
 * engine's entries first and turns to the user's set when there is no entry.
 */
#include "config/extension_table.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

namespace config {

namespace {

unsigned char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

// The first differing folded byte decides; without one the shorter text comes first, so "zip"
// sorts before "ZIPX".
bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = Fold(a[i]);
    const unsigned char y = Fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

void ExtensionTable::AddFormatExtension(const std::string& extension, const std::string& formatName) {
  auto found = entries_.find(extension);
  if (found == entries_.end()) found = entries_.emplace(extension, ExtensionEntry{}).first;
  found->second.enabled = true;
  found->second.formatNames.push_back(formatName);
}

void ExtensionTable::EnableAll() {
  for (auto& entry : entries_) entry.second.enabled = true;
}

bool ExtensionTable::SetEnabled(std::string_view extension, bool enabled) {
  const auto found = entries_.find(extension);
  if (found == entries_.end()) return false;
  found->second.enabled = enabled;
  return true;
}

// From "bin;;IMG;img" the set keeps bin and IMG: the empty item is erased and img equals IMG.
void ExtensionTable::SetUserExtensions(const std::string& text) {
  std::vector<std::string> items;
  boost::split(items, text, boost::is_any_of(";"));
  UserSet set;
  for (std::string& item : items) set.insert(std::move(item));  // a duplicate leaves the first
  set.erase(std::string());
  user_.swap(set);
}

std::string ExtensionTable::UserExtensionsText() const {
  std::string text;
  for (const std::string& item : user_) {
    if (!text.empty()) text += ';';
    text += item;
  }
  return text;
}

// The folder part goes before the dot is sought, so "dir.d/readme" gives nothing. The result is a
// view into the caller's text.
std::string_view ExtensionOf(std::string_view fileName) {
  std::string_view name = fileName;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  const auto separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

bool ExtensionTable::Supports(std::string_view fileName) const {
  const std::string_view extension = ExtensionOf(fileName);
  if (extension.empty()) return false;
  const auto found = entries_.find(extension);
  // An entry that is switched off refuses the file even when the user's set has the same
  // extension.
  if (found != entries_.end()) return found->second.enabled;
  return user_.find(extension) != user_.end();
}

}  // namespace config
