// A cache folder typed into the solid-cache form, made with every missing
// parent once the user agreed to it.
//
// Separators are found by the ANSI code page's rules, so the trail byte of a
// double-byte character is no separator. A level that someone else makes
// meanwhile counts as made; a level whose name is taken by anything but a
// folder ends the walk with false.
#pragma once

#include <string>

namespace dialogs {

// Creates the folder and every missing parent: walks up until a level can
// be created or exists, then down to the whole path. A trailing separator
// is dropped, except from a root ("C:\" on Windows, "/" on Linux), which
// counts as there.
bool CreateFolderWithParents(const std::string& folder);

}  // namespace dialogs
