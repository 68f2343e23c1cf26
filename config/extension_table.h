// The archive extensions the plug-in answers for: those the engine reported
// at start-up, each with the names of the formats that claim it and an
// enable flag, and the extensions the user added by hand.
//
// Invariants: entries are created only by AddFormatExtension and never
// removed (later only their flags change); the user-defined set never holds
// the empty text. Extensions compare without regard to the case of ASCII
// letters, so the walk over the entries is in ascending order ignoring case.
// A table is a plain value: the settings holder publishes whole copies of it
// (config/settings_holder.h), so a reader never sees one being changed.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// ASCII letters folded to lower case, then byte by byte.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct ExtensionEntry {
  std::vector<std::string> formatNames;  // in the order added
  bool enabled = true;
};

class ExtensionTable {
 public:
  using Entries = std::map<std::string, ExtensionEntry, NoCaseLess>;
  using UserSet = std::set<std::string, NoCaseLess>;

  // Creates the entry when there is none (spelled as this call gives it),
  // enables it and appends the format name.
  void AddFormatExtension(const std::string& extension, const std::string& formatName);
  void EnableAll();
  // False when the table has no entry for the extension.
  bool SetEnabled(std::string_view extension, bool enabled);

  // Replaces the user-defined set from a ";"-separated text. Items are kept
  // as written (no trimming); of items equal but for case the first stays.
  void SetUserExtensions(const std::string& text);
  // The set in its order, joined with ";"; empty for an empty set.
  std::string UserExtensionsText() const;

  // Whether a file of this name is for the plug-in: the extension is the
  // text after the last '.' of the name part (what follows the last '\' or
  // '/', and a drive letter with its colon). An engine extension decides by
  // its flag; any other by membership of the user-defined set.
  bool Supports(std::string_view fileName) const;

  const Entries& entries() const { return entries_; }
  const UserSet& userExtensions() const { return user_; }

 private:
  Entries entries_;
  UserSet user_;
};

}  // namespace config
