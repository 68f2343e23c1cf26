/*
 * Keeps two sets of extensions, the engine's with their flags and the user's own, and answers from
 * them whether a file name is handled. Both are ordered by NoCaseLess, whose transparent lookup
 * lets a string_view be searched for without building a string.
 */
#include "config/extension_table.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "platform/file_name.h"
#include "platform/text.h"

namespace config {

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  return platform::CompareNoCaseAscii(a, b) < 0;
}

void ExtensionTable::AddFormatExtension(const std::string& extension, const std::string& formatName) {
  auto found = entries_.find(extension);
  if (found == entries_.end()) found = entries_.emplace(extension, ExtensionEntry{}).first;
  found->second.enabled = true;
  // Not checked for duplicates: adding the same pair twice lists the name twice.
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

void ExtensionTable::SetUserExtensions(const std::string& text) {
  std::vector<std::string> items;
  boost::split(items, text, boost::is_any_of(";"));
  UserSet set;
  for (std::string& item : items) set.insert(std::move(item));  // a duplicate leaves the first
  // The split yields an empty item for an empty text and between adjacent semicolons: "a;;b" gives
  // three items, of which two stay.
  set.erase(std::string());
  // Swapped in only when complete, so an exception while building leaves the old set.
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

bool ExtensionTable::Supports(std::string_view fileName) const {
  const std::string_view extension = platform::ExtensionOf(fileName);
  if (extension.empty()) return false;
  const auto found = entries_.find(extension);
  if (found != entries_.end()) return found->second.enabled;
  return user_.find(extension) != user_.end();
}

}  // namespace config
